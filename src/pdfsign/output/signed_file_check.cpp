/*
 * Checks a signed file before it may replace the output. First the byte range is checked against
 * the file size and the reserved /Contents size. Then qpdf reparses the file to confirm that the
 * signature dictionary, its /ByteRange, its /Contents length and the field's link to the signature
 * are as laid out. Last, the hex in the gap is decoded to DER and verified over the two signed
 * pieces. Those pieces are streamed through a custom read-only BIO over a RangeSource, so the
 * signed bytes are never held in memory. A time-stamp token is verified on its own content, and
 * its imprint is compared with a digest read through the same BIO.
 */
#include "pdfsign/output/signed_file_check.h"

#include "pdfsign/output/files.h"
#include "pdfsign/pdf/qpdf_source.h"
#include "pdfsign/crypto/ossl.h"
#include "pdfsign/pdf/pdf_syntax.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <openssl/cms.h>
#include <openssl/ts.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <memory>

namespace pdfsign {

namespace {

// A read-only BIO over two byte ranges of a file, so that CMS_verify hashes
// the signed bytes straight from the disk without holding them.
struct RangeSource {
    const InputFile* file;
    // The four /ByteRange numbers: the start and length of each piece. Callers require range[0] to
    // be 0, so range[1] is also where the first piece ends.
    std::array<std::uint64_t, 4> range;
    std::uint64_t position = 0; // within the concatenation of both ranges
    bool failed = false;
};

// Maps the stream position onto the file. For example, with range {0,100,150,50} the total is 150,
// and position 120 reads from file offset 150+20=170 with 30 bytes left.
int range_read(BIO* bio, char* out, int size) {
    auto* src = static_cast<RangeSource*>(BIO_get_data(bio));
    if (!src || size <= 0)
        return 0;
    const std::uint64_t first = src->range[1] - src->range[0];
    const std::uint64_t total = first + src->range[3];
    if (src->position >= total)
        return 0;
    std::uint64_t file_offset;
    std::uint64_t left;
    if (src->position < first) {
        file_offset = src->range[0] + src->position;
        left = first - src->position;
    } else {
        file_offset = src->range[2] + (src->position - first);
        left = total - src->position;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
    std::size_t got = 0;
    // A thrown I/O error or an early end of file becomes -1 with failed set, because a short
    // stream would hash fewer bytes than the range names; callers check failed as well as the
    // verify result.
    try {
        got = src->file->read_at(file_offset, out, want);
    } catch (...) {
        src->failed = true;
        return -1;
    }
    if (got == 0) {
        src->failed = true;
        return -1;
    }
    src->position += got;
    return static_cast<int>(got);
}

long range_ctrl(BIO* bio, int cmd, long, void*) {
    auto* src = static_cast<RangeSource*>(BIO_get_data(bio));
    switch (cmd) {
    // Reports the end once every byte of both pieces has been read.
    case BIO_CTRL_EOF: {
        if (!src)
            return 1;
        const std::uint64_t total = src->range[1] - src->range[0] + src->range[3];
        return src->position >= total ? 1 : 0;
    }
    case BIO_CTRL_FLUSH:
        return 1;
    // Every other command returns 0, which BIO callers take as unsupported.
    default:
        return 0;
    }
}

int range_create(BIO* bio) {
    // Marks the BIO ready so that BIO_read reaches range_read; its data pointer is attached later
    // with BIO_set_data.
    BIO_set_init(bio, 1);
    return 1;
}

// Frees nothing: the RangeSource belongs to the caller's stack frame.
int range_destroy(BIO*) { return 1; }

BIO_METHOD* range_method() {
    // One method table for the process, made on first use.
    static const std::unique_ptr<BIO_METHOD, OsslDeleter<BIO_METHOD, BIO_meth_free>> method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pdf byte ranges");
        BIO_meth_set_read(m, range_read);
        BIO_meth_set_ctrl(m, range_ctrl);
        BIO_meth_set_create(m, range_create);
        BIO_meth_set_destroy(m, range_destroy);
        return std::unique_ptr<BIO_METHOD, OsslDeleter<BIO_METHOD, BIO_meth_free>>(m);
    }();
    return method.get();
}

} // namespace

void check_signed_file(const InputFile& file, const SignedFileExpectation& expect) {
    const auto& br = expect.byte_range;
    // For example, a file of 1000 bytes with br {0,400,600,400} passes, since 600+400 is 1000.
    if (br[0] != 0 || br[1] >= br[2] || br[2] + br[3] != file.size())
        throw Error("Self-check failed: the byte range does not cover the whole file");
    // The gap holds two hex digits per reserved DER byte plus the '<' and '>' delimiters: 99 bytes
    // give 600-400=200.
    if (br[2] - br[1] != 2 * expect.contents_bytes + 2)
        throw Error("Self-check failed: the byte range gap is not the signature's place");

    // Parses, and the new objects are reachable through the new section.
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processInputSource(qpdf_source(file), qpdf_password(file));
        QPDFObjectHandle sig = q.getObject(expect.signature_object, 0);
        QPDFObjectHandle range = sig.getKey("/ByteRange");
        if (!sig.isDictionary() || !range.isArray() || range.getArrayNItems() != 4)
            throw Error("Self-check failed: the signature dictionary is not readable");
        for (int i = 0; i < 4; ++i) {
            QPDFObjectHandle v = range.getArrayItem(i);
            if (!v.isInteger() || static_cast<std::uint64_t>(v.getIntValue()) != br[static_cast<std::size_t>(i)])
                throw Error("Self-check failed: the written /ByteRange differs from the layout");
        }
        // getStringValue gives the decoded bytes, so this length is compared in DER bytes, not hex
        // digits.
        if (sig.getKey("/Contents").getStringValue().size() != expect.contents_bytes)
            throw Error("Self-check failed: /Contents has the wrong size");
        // A filled field must point to the new signature through /V; a new field must be listed,
        // as an indirect object, in /AcroForm /Fields.
        if (expect.filled_field) {
            QPDFObjectHandle value = q.getObject(expect.widget_object, expect.field_generation).getKey("/V");
            if (!value.isIndirect() || value.getObjectID() != expect.signature_object)
                throw Error("Self-check failed: the signature field does not hold the new signature");
        } else {
            bool listed = false;
            QPDFObjectHandle fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
            if (fields.isArray())
                for (auto& f : fields.aitems())
                    if (f.isIndirect() && f.getObjectID() == expect.widget_object)
                        listed = true;
            if (!listed)
                throw Error("Self-check failed: the new field is not in the document's form");
        }
        // The input was read without a single repair (or repaired first), so
        // any warning now is the update's fault.
        if (q.anyWarnings())
            throw Error("Self-check failed: the signed file needs repairs to be read");
    } catch (const Error&) {
        // Errors of its own pass through unchanged, so they do not get the "does not parse"
        // prefix.
        throw;
    } catch (const std::exception& e) {
        throw Error(std::string("Self-check failed: the signed file does not parse: ") + e.what());
    }

    // The CMS as written, read back from the gap.
    const std::string hex = file.read_string(br[1] + 1, static_cast<std::size_t>(br[2] - br[1] - 2));
    // The hex text starts one byte after br[1] and stops before '>'; the pairs are decoded into
    // DER, with any padding after the structure decoded too.
    std::string der;
    der.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hex_digit_value(hex[i]), lo = hex_digit_value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            throw Error("Self-check failed: /Contents is not hex");
        der.push_back(static_cast<char>(hi * 16 + lo));
    }
    try {
        check_signature_bytes(file, br, der);
    } catch (const Error& e) {
        throw Error(std::string("Self-check failed: ") + e.what());
    }
}

void check_signature_bytes(const InputFile& file, const std::array<std::uint64_t, 4>& range,
                           const std::string& contents) {
    // Unlike check_signed_file, the range may end before the end of the file.
    if (range[0] != 0 || range[1] >= range[2] || range[2] + range[3] > file.size())
        throw Error("the signature's byte range does not lie in the file");
    // Emptied first so that openssl_error_text reports only what this call leaves behind.
    openssl_clear_errors();
    const auto* p = reinterpret_cast<const unsigned char*>(contents.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(contents.size())));
    if (!cms)
        throw Error("the signature is not a CMS structure: " + openssl_error_text("unreadable"));
    RangeSource source{&file, range};
    BioPtr content(BIO_new(range_method()));
    if (!content)
        throw Error(openssl_error_text("out of memory"));
    BIO_set_data(content.get(), &source);
    // The store stays empty; with CMS_NO_SIGNER_CERT_VERIFY, only the signature over the bytes is
    // judged.
    X509StorePtr store(X509_STORE_new());
    // Anything but a TSTInfo content is checked as a detached signature over the range.
    if (OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_id_smime_ct_TSTInfo) {
        const int ok = CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr,
                                  CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY | CMS_DETACHED);
        // Detaches the stack RangeSource from the BIO once verification has consumed it.
        BIO_set_data(content.get(), nullptr);
        // A read failure is caught through failed even where CMS_verify reports success.
        if (ok != 1 || source.failed)
            throw Error("the signature does not verify over the signed bytes: " + openssl_error_text("mismatch"));
        return;
    }
    // A document time stamp: the token verifies over its own content, and
    // its imprint is the hash of the signed bytes.
    BioPtr tst(BIO_new(BIO_s_mem()));
    // The token carries its own content, so it is verified without detached data and its TSTInfo
    // is written into tst.
    if (!tst || CMS_verify(cms.get(), nullptr, store.get(), nullptr, tst.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        throw Error("the time stamp's token does not verify: " + openssl_error_text("mismatch"));
    std::unique_ptr<TS_TST_INFO, OsslDeleter<TS_TST_INFO, TS_TST_INFO_free>> info(d2i_TS_TST_INFO_bio(tst.get(), nullptr));
    if (!info)
        throw Error("the time stamp's token holds no readable time-stamp information");
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    // The hash to recompute is the one named in the imprint.
    const EVP_MD* md = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw Error("the time stamp's hash algorithm is not supported");
    std::vector<char> buffer(1 << 20);
    // Stops at 0 (all bytes read) or -1 (a read failure, which leaves failed set).
    for (;;) {
        const int n = BIO_read(content.get(), buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    BIO_set_data(content.get(), nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    const ASN1_OCTET_STRING* stated = TS_MSG_IMPRINT_get_msg(imprint);
    // The lengths are compared first, so memcmp never reads past the stated imprint.
    if (source.failed || EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 ||
        static_cast<int>(len) != ASN1_STRING_length(stated) ||
        std::memcmp(digest, ASN1_STRING_get0_data(stated), len) != 0)
        throw Error("the time stamp does not cover the signed bytes");
}

} // namespace pdfsign
