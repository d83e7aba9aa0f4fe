// Signing many documents in one run: the output plan, the run through the
// library with one and several threads, and quillora-sign with several inputs.
#include "batch_signing.h"
#include "batch_texts.h"
#include "oracle_expect.h"
#include "pdf_fixtures.h"
#include "signer.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <set>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Every test signs and verifies with this one RSA-2048 identity, so the p12, its password and the
// root used by the oracles all refer to the same key.
const TestPki& pki() { return test_pki(KeyType::Rsa2048, "Jiří Dvořák"); }

// Runs the built binary through the shell and feeds `stdin_text` to it, which is how
// `--password-stdin` gets the certificate password; the binary path is quoted because the build
// folder may contain spaces.
CommandResult cli(const std::string& args, const std::string& stdin_text = {}) {
    return run_command_with_input(shell_quote(QUILLORA_SIGN_BIN) + " " + args, stdin_text);
}

// Every file name in `dir`, so a test sees any leftover temporary file.
std::set<std::string> names_in(const fs::path& dir) {
    // A set makes the comparison independent of order, since `directory_iterator` yields entries
    // in no fixed order.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// A mixed stack: good documents of three pages around a damaged file and a
// one-page document in the middle.
struct MixedBatch {
    // Inputs live here, and a plan without an output folder writes each copy beside its input, so
    // `names_in(dir)` sees the inputs, the copies and anything left behind.
    TempDir dir;
    std::vector<fs::path> inputs;
    // The order of `inputs` is part of the contract the tests check by index: 0 is a.pdf (3
    // pages), 1 is damaged.pdf, 2 is short.pdf (1 page), 3 is c.pdf (3 pages). Signing page 2
    // therefore succeeds on 0 and 3, fails on 1 because the file is broken, and fails on 2 with
    // PageMissing.
    MixedBatch() {
        PdfShape three;
        three.pages = 3;
        inputs.push_back(write_pdf(dir / "a.pdf", make_pdf(three)));
        // Raw bytes are written with `write_file` rather than `write_pdf`, so the path is pushed
        // by hand on the next line.
        write_file(dir / "damaged.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R\nstream\n\x01\x02");
        inputs.push_back(dir / "damaged.pdf");
        // The default shape gives a one-page document, as the "the document has 1 page" messages
        // below confirm.
        inputs.push_back(write_pdf(dir / "short.pdf", make_pdf({})));
        inputs.push_back(write_pdf(dir / "c.pdf", make_pdf(three)));
    }
};

} // namespace

// `plan_batch` must keep one item per input, in input order, and flag an item when its output
// would collide with another item's output or with another input.
TEST(BatchPlan, OutputsBesideOrInFolderAndClashesMarked) {
    struct Case {
        std::vector<fs::path> inputs;
        std::optional<fs::path> dir;
        std::vector<std::string> outputs;
        std::vector<bool> clash;
    };
    // Case 3: both inputs map to /out/a_signed.pdf, and only the second is flagged, so the first
    // keeps the file. Case 4: the first output /d/a_signed.pdf is the same file as the second
    // input once "./" is resolved, so the first is flagged, while the second output keeps "./" as
    // given. Case 5: a repeated input flags its second occurrence.
    const std::vector<Case> cases = {
        {{"/d/a.pdf", "/e/b.PDF"}, std::nullopt, {"/d/a_signed.pdf", "/e/b_signed.PDF"}, {false, false}},
        {{"/d/a.pdf", "/e/b.pdf"}, fs::path("/out"), {"/out/a_signed.pdf", "/out/b_signed.pdf"}, {false, false}},
        // Same name from two folders into one: the second would replace the first.
        {{"/d/a.pdf", "/e/a.pdf"}, fs::path("/out"), {"/out/a_signed.pdf", "/out/a_signed.pdf"}, {false, true}},
        // The copy of one document is another document of the run.
        {{"/d/a.pdf", "/d/./a_signed.pdf"}, std::nullopt, {"/d/a_signed.pdf", "/d/./a_signed_signed.pdf"},
         {true, false}},
        {{"/d/a.pdf", "/d/a.pdf"}, std::nullopt, {"/d/a_signed.pdf", "/d/a_signed.pdf"}, {false, true}},
    };
    for (const auto& c : cases) {
        const auto items = quillora::plan_batch(c.inputs, c.dir);
        // An ASSERT rather than an EXPECT, so a wrong size stops the test before the loop indexes
        // past the end of `c.outputs` or `c.clash`.
        ASSERT_EQ(items.size(), c.inputs.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].input, c.inputs[i]);
            EXPECT_EQ(items[i].output.string(), c.outputs[i]) << i;
            EXPECT_EQ(items[i].output_clash, c.clash[i]) << c.inputs[i];
        }
    }
}

TEST(BatchTexts, CountsProgressQuestionAndSummary) {
    // Czech plural forms: 1 takes the singular, 2 to 4 take "dokumenty", and 0 and 5 or more take
    // "dokumentů". The case 22 → "dokumentů" shows the choice goes by the whole count, not by its
    // last digit.
    const std::vector<std::tuple<std::size_t, std::string, std::string>> counts = {
        {1, "en", "1 PDF document selected"},   {2, "en", "2 PDF documents selected"},
        {1, "cs", "Vybrán 1 PDF dokument"},     {2, "cs", "Vybrány 2 PDF dokumenty"},
        {4, "cs", "Vybrány 4 PDF dokumenty"},   {5, "cs", "Vybráno 5 PDF dokumentů"},
        {22, "cs", "Vybráno 22 PDF dokumentů"}, {0, "cs", "Vybráno 0 PDF dokumentů"},
    };
    for (const auto& [n, lang, want] : counts)
        EXPECT_EQ(quillora::chosen_documents_text(n, lang), want) << n << lang;

    // The progress value is {done, total, path}, and only the file name of the path appears in the
    // text.
    EXPECT_EQ(quillora::batch_progress_text({2, 5, "/d/invoice.pdf"}, "en"), "Signed 2 of 5 - invoice.pdf");
    EXPECT_EQ(quillora::batch_progress_text({2, 5, "/d/faktura.pdf"}, "cs"), "Podepsáno 2 z 5 - faktura.pdf");

    std::vector<fs::path> existing;
    // Twenty existing outputs push the question past its cut-off: f0 to f14 are listed (15 names),
    // and the remaining 20 − 15 = 5 are summed up as "... and 5 more".
    for (int i = 0; i < 20; ++i)
        existing.push_back("/d/f" + std::to_string(i) + "_signed.pdf");
    const std::string question = quillora::overwrite_question_text(existing, "en");
    // `rfind(prefix, 0) == 0` is a starts-with test.
    EXPECT_EQ(question.rfind("These files already exist:\nf0_signed.pdf\nf1_signed.pdf\n", 0), 0u) << question;
    EXPECT_NE(question.find("f14_signed.pdf\n... and 5 more\n\nOverwrite them?"), std::string::npos) << question;
    EXPECT_EQ(question.find("f15_signed.pdf"), std::string::npos);

    // Fields in order: input, output, signed flag, clash flag, message, kind. In the summary,
    // successes are listed by output name and failures by input name. A PageMissing kind replaces
    // the raw message with a general sentence, and the clash flag on the third entry yields the
    // clash sentence instead of its message "clash".
    std::vector<quillora::BatchFileResult> results = {
        {"/d/a.pdf", "/d/a_signed.pdf", true, false, {}, pdfsign::ErrorKind::Other},
        {"/d/b.pdf", "/d/b_signed.pdf", false, false, "Page 2 does not exist; the document has 1 page",
         pdfsign::ErrorKind::PageMissing},
        {"/e/a.pdf", "/d/a_signed.pdf", false, true, "clash", pdfsign::ErrorKind::Other},
    };
    EXPECT_EQ(quillora::batch_summary_text(results, "en"),
              "Signed (1):\n  a_signed.pdf\n\nNot signed (2):\n"
              "  b.pdf: The document does not have the page chosen for the signature\n"
              "  a.pdf: Another document of this run is written to a_signed.pdf");
    // With no failures, the "Not signed" section is left out entirely.
    EXPECT_EQ(quillora::batch_summary_text({results[0]}, "cs"), "Podepsáno (1):\n  a_signed.pdf");
}

TEST(SignBatch, MixedBatchSignsWhatItCanWithAnyNumberOfThreads) {
    // One signer is built once and shared by both runs and by every worker thread.
    const quillora::PDFSigner signer(pki().p12, std::nullopt, pki().password);
    // A fresh MixedBatch on each pass means the copies from the one-thread run do not exist when
    // the three-thread run starts.
    for (const unsigned jobs : {1u, 3u}) {
        MixedBatch batch;
        const auto items = quillora::plan_batch(batch.inputs, std::nullopt);
        quillora::BatchOptions options;
        options.position = {1, 100, 100}; // page 2: the one-page document has none
        options.jobs = jobs;
        std::vector<quillora::BatchFileResult> results;
        std::vector<quillora::BatchProgress> progress;
        // Stdout is captured only to keep the library's output out of the test log, and the
        // captured text is thrown away.
        testing::internal::CaptureStdout();
        // The result callback must fire in input order even with three jobs, as the index check
        // below requires.
        const auto tally = quillora::sign_batch(
            signer, items, options,
            {[&](const quillora::BatchProgress& p) { progress.push_back(p); },
             [&](const quillora::BatchFileResult& r) { results.push_back(r); }});
        (void)testing::internal::GetCapturedStdout();

        // 2 signed (a, c) and 2 failed (damaged, short), whatever the number of jobs.
        EXPECT_EQ(tally.signed_count, 2u) << jobs;
        EXPECT_EQ(tally.failed_count, 2u) << jobs;
        ASSERT_EQ(results.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(results[i].input, batch.inputs[i]) << "results come in the order given";
        // Each successful copy must hold exactly one signature that the oracles accept.
        for (const std::size_t i : {0u, 3u}) {
            ASSERT_TRUE(results[i].signed_ok) << results[i].message;
            expect_every_signature_valid(verify_with_oracles(results[i].output, pki()), 1);
        }
        EXPECT_FALSE(results[1].signed_ok);
        EXPECT_EQ(results[2].kind, pdfsign::ErrorKind::PageMissing) << results[2].message;
        EXPECT_EQ(results[2].message, "Page 2 does not exist; the document has 1 page");
        // Nothing half-written is left: only the inputs and the two copies.
        EXPECT_EQ(names_in(batch.dir.path()),
                  (std::set<std::string>{"a.pdf", "damaged.pdf", "short.pdf", "c.pdf", "a_signed.pdf",
                                         "c_signed.pdf"}));
        // The last report must show done == total == 4. Exactly four reports name a current file,
        // one per document; any other reports carry an empty name.
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().done, 4u);
        EXPECT_EQ(progress.back().total, 4u);
        EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                                [](const auto& p) { return !p.current.empty(); }),
                  4);
    }
}

TEST(SignBatch, PageCountedFromTheEnd) {
    const quillora::PDFSigner signer(pki().p12, std::nullopt, pki().password);
    TempDir d;
    PdfShape three;
    three.pages = 3;
    const std::vector<fs::path> inputs = {write_pdf(d / "three.pdf", make_pdf(three)),
                                          write_pdf(d / "one.pdf", make_pdf({}))};
    quillora::BatchOptions options;
    options.position = {2, 100, 100}; // the third page from the end
    // With zero-based index 2 counted from the end, a three-page document gives 3 − 1 − 2 = 0, its
    // first page. A one-page document has no such page, and the message names it "Page 3 from the
    // end".
    options.position.page_from_end = true;
    std::vector<quillora::BatchFileResult> results;
    // The progress callback is left empty, so `sign_batch` must work with only a result callback.
    testing::internal::CaptureStdout();
    (void)quillora::sign_batch(signer, quillora::plan_batch(inputs, std::nullopt), options,
                               {{}, [&](const quillora::BatchFileResult& r) { results.push_back(r); }});
    (void)testing::internal::GetCapturedStdout();
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0].signed_ok) << results[0].message;
    expect_every_signature_valid(verify_with_oracles(results[0].output, pki()), 1);
    // The widget sits on the first page of three.
    QPDF q;
    q.processFile(results[0].output.c_str());
    // The output is reopened with QPDF, independently of the signer, to see on which page the
    // widget landed.
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    // Exactly one annotation shows that `make_pdf` pages start without any and that the signature
    // added only one.
    EXPECT_EQ(pages[0].getAnnotations().size(), 1u);
    EXPECT_EQ(pages[2].getAnnotations().size(), 0u);
    EXPECT_EQ(results[1].message, "Page 3 from the end does not exist; the document has 1 page");
}

TEST(SignBatchCli, SeveralInputsOneLineEachAndExitStatus) {
    MixedBatch batch;
    TempDir out;
    // Each input is quoted separately, because the temporary paths may contain spaces.
    const std::string files = shell_quote(batch.inputs[0].string()) + " " + shell_quote(batch.inputs[1].string()) +
                              " " + shell_quote(batch.inputs[2].string()) + " " +
                              shell_quote(batch.inputs[3].string());
    const std::string base = files + " --cert " + shell_quote(pki().p12.string()) +
                             " --password-stdin --x 100 --y 100 --output-dir " + shell_quote(out.path().string());
    std::string first_out;
    // The output folder is emptied before each run, so `names_in` compares only the files that run
    // wrote.
    for (const std::string jobs : {"1", "4"}) {
        for (const auto& name : names_in(out.path()))
            fs::remove(out / name);
        const CommandResult r = cli(base + " --page 2 --jobs " + jobs, pki().password);
        // Exit status 1 means the run finished but at least one document was not signed.
        EXPECT_EQ(r.exit_code, 1) << r.err;
        const std::string a = (out / "a_signed.pdf").string(), c = (out / "c_signed.pdf").string();
        // Each stdout line is tab-separated: status, input, then the output path when signed or
        // the message when failed. Only the start of the damaged file's line is checked, because
        // its message is not fixed here.
        const std::string want = "signed\t" + batch.inputs[0].string() + "\t" + a + "\n" + "failed\t" +
                                 batch.inputs[1].string() + "\t";
        EXPECT_EQ(r.out.rfind(want, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("failed\t" + batch.inputs[2].string() +
                             "\tPage 2 does not exist; the document has 1 page\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("signed\t" + batch.inputs[3].string() + "\t" + c + "\n"), std::string::npos);
        // Four newlines means one line per input and nothing else on stdout.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);
        EXPECT_EQ(names_in(out.path()), (std::set<std::string>{"a_signed.pdf", "c_signed.pdf"}));
        expect_every_signature_valid(verify_with_oracles(c, pki()), 1);
        // The output of the first run is kept and compared byte for byte with the other, so lines
        // follow the order given rather than the order in which jobs finish.
        if (first_out.empty())
            first_out = r.out;
        else
            EXPECT_EQ(r.out, first_out) << "same lines whatever the number of jobs";
    }
    // Every document signed: 0. The last page exists in each.
    const CommandResult all = cli(shell_quote(batch.inputs[0].string()) + " " +
                                      shell_quote(batch.inputs[2].string()) + " --cert " +
                                      shell_quote(pki().p12.string()) +
                                      " --password-stdin --page last --x 100 --y 100 --jobs 2",
                                  pki().password);
    // Without `--output-dir`, the copies go beside their inputs, which is why short_signed.pdf is
    // looked for in `batch.dir`; `--page last` exists even in the one-page document.
    EXPECT_EQ(all.exit_code, 0) << all.out << all.err;
    expect_every_signature_valid(verify_with_oracles(batch.dir / "short_signed.pdf", pki()), 1);
    // Usage errors: --output with several inputs, a bad --jobs, a missing folder.
    EXPECT_EQ(cli(base + " --page 1 --output x.pdf").exit_code, 2);
    EXPECT_EQ(cli(base + " --page 1 --jobs 0").exit_code, 2);
    // A missing output folder is a run failure (1), not a usage error (2).
    EXPECT_EQ(cli(files + " --cert " + shell_quote(pki().p12.string()) +
                  " --page 1 --x 1 --y 1 --output-dir " + shell_quote((out / "missing").string()))
                  .exit_code,
              1);
}
