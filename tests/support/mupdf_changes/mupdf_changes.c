/* MuPDF's own judgement of a signed file's history: whether every
 * incremental update after a signature stays within what that signature's
 * DocMDP permissions and field locks allow (pdf_validate_change_history).
 * `mutool sign -v` does not print this. Exit 0 with "permitted" when the
 * whole history checks out, 3 with "not permitted after version N" when it
 * does not, 2 when the file cannot be read. */
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE.pdf\n", argv[0]);
        return 2;
    }
    fz_context* ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
    if (!ctx)
        return 2;
    int status = 2;
    pdf_document* doc = NULL;
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, argv[1]);
        const int last_good = pdf_validate_change_history(ctx, doc);
        if (last_good == 0) {
            printf("permitted\n");
            status = 0;
        } else {
            printf("not permitted after version %d of %d\n", last_good, pdf_count_versions(ctx, doc));
            status = 3;
        }
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) {
        fprintf(stderr, "%s\n", fz_caught_message(ctx));
        status = 2;
    }
    fz_drop_context(ctx);
    return status;
}
