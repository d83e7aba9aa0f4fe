// Writing the signed file: the planned update laid out with room for the
// signature, the input copied and hashed on the way, the CMS made over the
// byte range, and the result checked before it replaces the output.
#include "pdfsign/pdf/document_internals.h"
#include "pdfsign/stamp/font_subset.h"
#include "pdfsign/stamp/stamp_image.h"
#include "pdfsign/pdf/pdf_syntax.h"
#include "pdfsign/output/signed_file_check.h"
#include "pdfsign/longterm/long_term.h"

#include <future>
#include <memory>
#include <system_error>

namespace pdfsign {

namespace {

// ByteRange placeholder: wide enough for four offsets of any file this
// program meets, patched in place once the layout is known.
constexpr std::size_t BYTE_RANGE_WIDTH = 64;

} // namespace

Layout PdfDocument::Impl::assemble(const PreparedUpdate& u, std::size_t contents_bytes) const {
    const std::uint64_t base = input->size();
    UpdateBuilder b(base, ends_with_eol ? "" : "\n");
    const std::string sig_body = u.sig_head + "[0 0 0 0" + std::string(BYTE_RANGE_WIDTH - 8, ' ') +
                                 "] /Contents <" + std::string(2 * contents_bytes, '0') + "> >>";
    const std::uint64_t sig_at = b.add_object(u.sig_num, sig_body);
    for (const auto& obj : u.objects)
        b.add_object(obj.number, obj.body, obj.generation);
    b.finish(xref_kind, u.trailer_entries, u.size, startxref, u.id0, u.id1, u.xref_num);

    Layout l;
    const std::uint64_t br_at = sig_at + u.sig_head.size();
    l.contents_at = br_at + BYTE_RANGE_WIDTH + std::string("] /Contents ").size();
    l.contents_end = l.contents_at + 2 * contents_bytes + 2;
    const std::uint64_t total = b.end_offset();
    std::string br = "[0 " + std::to_string(l.contents_at) + " " + std::to_string(l.contents_end) +
                     " " + std::to_string(total - l.contents_end);
    br.resize(BYTE_RANGE_WIDTH, ' ');
    l.bytes = std::move(b.bytes());
    l.bytes.replace(static_cast<std::size_t>(br_at - base), BYTE_RANGE_WIDTH, br);
    if (l.bytes[static_cast<std::size_t>(l.contents_at - base)] != '<' ||
        l.bytes[static_cast<std::size_t>(l.contents_end - 1 - base)] != '>')
        throw Error("Internal error: signature placeholder misplaced");
    return l;
}

std::string PdfDocument::plan_update(const SignatureMetadata& meta, const std::string& stamp_text,
                                     const TrueTypeFont& font) {
    const PreparedUpdate u = guarded([&] { return impl_->prepare(meta, stamp_text, font); });
    return impl_->assemble(u, meta.reserved_contents_bytes ? meta.reserved_contents_bytes : 8192).bytes;
}

void PdfDocument::sign(const SignatureMetadata& meta, const Credential& credential,
                       const CmsOptions& cms_options, const StampStyle& stamp,
                       const std::filesystem::path& output) {
    if (!credential.certificate || !credential.key)
        throw Error("The signing credential has no certificate or key");
    SoftwareSigner signer(credential);
    sign(meta, signer, cms_options, stamp, output);
}

void PdfDocument::sign(const SignatureMetadata& meta, DigestSigner& signer,
                       const CmsOptions& cms_options, const StampStyle& stamp,
                       const std::filesystem::path& output) {
    Impl& d = *impl_;
    if (!signer.certificate())
        throw Error("The signing credential has no certificate");
    if (!d.path.empty()) {
        // Renaming over the input would change it; the input stays as it is.
        std::error_code ec;
        if (std::filesystem::equivalent(d.path, output, ec))
            throw Error("The output file is the input file; choose another output path");
    }

    // ---- Layout of the update, everything but the signature value ----
    const TrueTypeFont font(stamp.font_path.empty() ? find_stamp_font() : stamp.font_path);
    const std::string signer_name = signer_display_name(signer.certificate());
    std::string stamp_text = fill_stamp_template(stamp.text_template, signer_name, display_time(meta.signing_time));
    for (const std::string& line : stamp.extra_lines)
        stamp_text += "\n" + line;
    const std::optional<StampImage> image =
        stamp.image_path ? std::optional<StampImage>(load_stamp_image(*stamp.image_path)) : std::nullopt;
    const bool with_tsa = cms_options.tsa_url.has_value();
    if (d.chosen && d.chosen->name == meta.field_name)
        guarded([&] { check_seed_values(*d.chosen, meta, with_tsa); });
    const PreparedUpdate update =
        guarded([&] { return d.prepare(meta, stamp_text, font, image ? &*image : nullptr, signer_name); });
    const std::uint64_t base = d.input->size();
    const bool long_term = cms_options.long_term_validation || cms_options.archive_timestamp;
    LongTermOptions long_term_options;
    if (long_term) {
        // Validation data is only worth having with a time stamp, and a
        // revoked signer must be told before a signature exists.
        if (!with_tsa)
            throw Error("Long-term validation data needs a time-stamp authority");
        long_term_options.network.timeout = cms_options.tsa_timeout;
        if (cms_options.archive_timestamp) {
            long_term_options.archive_tsa_url = cms_options.tsa_url;
            long_term_options.archive_tsa_account = cms_options.tsa_account;
        }
        check_signer_standing(signer.certificate(), signer.chain(), long_term_options.network);
    }

    // ---- Write: input bytes, hashed on the way; then the update ----
    TempOutput out(output);
    // The output keeps the input's encryption: read back, it opens the same way.
    out.set_password(d.input->password());
    EvpMdCtxPtr prefix(EVP_MD_CTX_new());
    if (!prefix || EVP_DigestInit_ex(prefix.get(), EVP_sha256(), nullptr) != 1)
        throw Error(openssl_error_text("Cannot start SHA-256"));
    bool hashed = true;
    copy_prefix(*d.input, base, out, [&](const unsigned char* p, std::size_t n) {
        hashed = EVP_DigestUpdate(prefix.get(), p, n) == 1 && hashed;
    });
    if (!hashed)
        throw Error(openssl_error_text("Cannot hash the document"));
    if (out.size() != base)
        throw Error("The input file changed while it was being read");

    std::size_t contents_bytes = meta.reserved_contents_bytes
                                     ? meta.reserved_contents_bytes
                                     : estimate_cms_size(signer, with_tsa);
    std::vector<unsigned char> cms;
    Layout layout;
    for (int attempt = 0;; ++attempt) {
        layout = d.assemble(update, contents_bytes);
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_MD_CTX_copy_ex(ctx.get(), prefix.get()) != 1)
            throw Error(openssl_error_text("Cannot hash the document"));
        const std::size_t gap_from = static_cast<std::size_t>(layout.contents_at - base);
        const std::size_t gap_to = static_cast<std::size_t>(layout.contents_end - base);
        Sha256Digest digest{};
        unsigned len = 0;
        if (EVP_DigestUpdate(ctx.get(), layout.bytes.data(), gap_from) != 1 ||
            EVP_DigestUpdate(ctx.get(), layout.bytes.data() + gap_to,
                             layout.bytes.size() - gap_to) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size())
            throw Error(openssl_error_text("Cannot hash the document"));

        cms = sign_digest(signer, digest, cms_options);
        if (cms.size() <= contents_bytes)
            break;
        // The estimate was short (a long TSA chain): one more round with room
        // to spare. The digest changes, so the CMS is made again.
        if (attempt == 1)
            throw Error("The signature is larger than the space reserved for it (" +
                        std::to_string(cms.size()) + " bytes)");
        contents_bytes = cms.size() + cms.size() / 2 + 1024;
    }
    // The update goes out once, with the signature in its place.
    const std::string hex = pdf_hex_string(std::string(cms.begin(), cms.end()));
    layout.bytes.replace(static_cast<std::size_t>(layout.contents_at + 1 - base), hex.size() - 2,
                         std::string_view(hex).substr(1, hex.size() - 2));
    out.append(layout.bytes);

    SignedFileExpectation expect;
    expect.signature_object = update.sig_num;
    expect.widget_object = update.widget_num;
    expect.filled_field = update.filled_field;
    expect.field_generation = update.filled_field ? d.chosen->field.getGeneration() : 0;
    expect.byte_range = {0, layout.contents_at, layout.contents_end,
                         base + layout.bytes.size() - layout.contents_end};
    expect.contents_bytes = contents_bytes;
    // A large file: the disk writes while the check reads the same bytes
    // back and hashes them, both waiting on different things; the file is
    // committed only once both are done, so neither is given up. A small one
    // is checked in less time than a second thread takes to get a processor
    // on a busy machine, so it keeps the plain order. The check's reader is
    // opened first, on this thread, so the flush never races a descriptor
    // being made.
    constexpr std::uint64_t OVERLAP_FROM_BYTES = std::uint64_t{16} << 20;
    const std::unique_ptr<InputFile> written = out.reader();
    std::future<void> flushed;
    if (out.size() >= OVERLAP_FROM_BYTES) {
        try {
            flushed = std::async(std::launch::async, [&out] { out.flush_to_disk(); });
        } catch (const std::system_error&) {
            // No thread to spare: one after the other.
        }
    }
    if (!flushed.valid()) {
        out.flush_to_disk();
        flushed = std::async(std::launch::deferred, [] {});
    }
    try {
        check_signed_file(*written, expect);
    } catch (...) {
        flushed.wait();
        throw;
    }
    flushed.get();
    // Everything read from the input, from the opening on, must be one
    // version of it.
    (d.original ? *d.original : *d.input).check_unchanged();
    if (long_term) {
        std::string contents(cms.begin(), cms.end());
        contents.resize(contents_bytes, '\0');
        append_long_term_data(out, {contents}, long_term_options);
    }
    out.commit();
}

} // namespace pdfsign
