// Revision order of a long-term signature: signature | DSS | document
// time-stamp | DSS for the time stamp's authority. Each later revision only
// adds, so every earlier signature keeps verifying over its own byte range.
#include "pdfsign/longterm/long_term.h"

#include "pdfsign/longterm/doc_timestamp.h"
#include "pdfsign/pdf/document_internals.h"
#include "pdfsign/longterm/dss_update.h"
#include "pdfsign/output/files.h"
#include "pdfsign/output/signed_file_check.h"

#include <qpdf/QPDFAcroFormDocumentHelper.hh>

namespace pdfsign {

namespace {

// Builds one DSS entry from a signature's raw /Contents. The CMS is read for its signer and any
// embedded time stamp, each becomes a chain request, and the material for all of them is fetched
// together.
DssSignature cover(const std::string& contents, const ValidationOptions& options) {
    DssSignature entry;
    entry.contents = contents;
    const SignatureEvidence evidence = read_signature_evidence(DerBytes(contents.begin(), contents.end()));
    entry.material = collect_validation_data(chain_requests(evidence), options);
    return entry;
}

// Material for every signature is fetched before anything is written, so a revoked certificate or
// an unreachable service throws while `out` still holds only what it held. The whole batch then
// goes into a single update.
void append_dss(TempOutput& out, const std::vector<std::string>& signature_contents,
                const ValidationOptions& options) {
    std::vector<DssSignature> entries;
    for (const auto& contents : signature_contents)
        entries.push_back(cover(contents, options));
    const std::string update = plan_dss_update(*out.reader(), entries);
    out.append(update);
    // The update reaches the disk before check_dss reads it back through out.reader(). A failed
    // check throws before any caller can commit.
    out.flush_to_disk();
    check_dss(*out.reader(), entries);
}

// One signature dictionary as found. range holds the /ByteRange numbers, and an entry that is
// missing, negative or not an integer stays 0.
struct FoundSignature {
    std::string name; // the field's, for messages
    std::string contents;
    std::array<std::uint64_t, 4> range{};
};

// Every signature value the file holds: those the form reaches, and any
// that only a page's annotations reach.
std::vector<FoundSignature> signatures_of(PdfDocument::Impl& d) {
    std::vector<FoundSignature> found;
    // Indirect dictionaries already taken are skipped. A signature that both a field and the
    // object scan reach therefore appears once, under its field name, because the fields come
    // first.
    std::set<QPDFObjGen> seen;
    auto take = [&](QPDFObjectHandle v, const std::string& name) {
        if (!v.isDictionary() || !v.getKey("/ByteRange").isArray() || !v.getKey("/Contents").isString())
            return;
        if (v.isIndirect() && !seen.insert(v.getObjGen()).second)
            return;
        FoundSignature sig{name, v.getKey("/Contents").getStringValue(), {}};
        QPDFObjectHandle range = v.getKey("/ByteRange");
        for (int i = 0; i < 4 && i < range.getArrayNItems(); ++i)
            if (QPDFObjectHandle n = range.getArrayItem(i); n.isInteger() && n.getIntValue() >= 0)
                sig.range[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(n.getIntValue());
        found.push_back(std::move(sig));
    };
    QPDFAcroFormDocumentHelper form(*d.qpdf);
    for (auto& field : form.getFormFields())
        if (field.getFieldType() == "/Sig")
            take(field.getValue(), "\"" + field.getFullyQualifiedName() + "\"");
    // Every object listed in objects_by_offset is tried as well, which finds signature
    // dictionaries that no form field reaches. These are named by object number.
    for (const auto& [offset, og] : d.objects_by_offset)
        take(d.qpdf->getObject(og), "in object " + std::to_string(og.getObj()));
    return found;
}

} // namespace

// The material itself is discarded. Only the Error that collection throws for an incomplete chain
// or a revoked or unknown certificate matters here.
void check_signer_standing(X509* certificate, const std::vector<X509*>& chain, const ValidationOptions& options) {
    ChainRequest request;
    request.certificate = certificate;
    request.available = chain;
    (void)collect_validation_data(request, options);
}

void append_long_term_data(TempOutput& out, const std::vector<std::string>& signature_contents,
                           const LongTermOptions& options) {
    // The first update covers the given signatures. With an archive authority, the document
    // time-stamp is appended over it and a second update covers the token's own authority, which
    // cover() finds through the token's TSTInfo content.
    append_dss(out, signature_contents, options.network);
    if (!options.archive_tsa_url)
        return;
    const std::string token =
        append_document_timestamp(out, *options.archive_tsa_url, options.archive_tsa_account, options.network.timeout);
    append_dss(out, {token}, options.network);
}

void extend_signatures(const std::filesystem::path& input, const std::filesystem::path& output,
                       const LongTermOptions& options) {
    InputFile in(input);
    in.set_password(options.document_password);
    // When the output path does not exist, equivalent() sets ec and returns false, so writing to a
    // new file is allowed.
    std::error_code ec;
    if (std::filesystem::equivalent(input, output, ec))
        throw Error("The output file is the input file; choose another output path");
    std::vector<std::string> contents;
    {
        PdfDocument::Impl d;
        open_for_update(d, in);
        guarded([&] {
            try {
                d.inspect();
            } catch (const Damaged& e) {
                // A repair would break the signatures this is meant to keep.
                throw Error(ErrorKind::Damaged,
                            std::string("The PDF file is damaged, so validation data cannot be added without "
                                        "breaking its signatures: ") + e.what());
            }
            // Validation data vouches for a signature: only intact ones get it.
            for (const FoundSignature& sig : signatures_of(d)) {
                try {
                    // A single signature whose bytes no longer verify stops the whole run before
                    // the network is used.
                    check_signature_bytes(in, sig.range, sig.contents);
                } catch (const Error& e) {
                    throw Error("The signature " + sig.name + " is broken (" + e.what() +
                                "); validation data is added only to intact signatures");
                }
                contents.push_back(sig.contents);
            }
            return 0;
        });
    }
    if (contents.empty())
        throw Error("The document holds no signature to add validation data for");

    TempOutput out(output);
    out.set_password(in.password());
    // The input is copied unchanged, and the no-op callback ignores the bytes as they pass. A size
    // mismatch means the file grew or shrank meanwhile.
    copy_prefix(in, in.size(), out, [](const unsigned char*, std::size_t) {});
    if (out.size() != in.size())
        throw Error("The input file changed while it was being read");
    append_long_term_data(out, contents, options);
    // Checked again after the network work, which can take long, so a file that changed stops the
    // run before commit().
    in.check_unchanged();
    out.commit();
}

} // namespace pdfsign
