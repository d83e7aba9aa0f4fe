/*
 * Reads a freshly signed file back and checks it end to end, throwing Error on the first fault. It
 * checks the /ByteRange layout against the file size, then parses the file with qpdf and requires
 * no warnings. It then decodes the CMS from the hex in the gap and runs CMS_verify over the two
 * signed ranges. A custom BIO streams those ranges from the file, so they are never held in
 * memory. Signer certificates are not checked against any trust store; only the signature over the
 * bytes is.
 */
#include "pdfsign/signed_file_check.h"

#include "pdfsign/files.h"
#include "pdfsign/qpdf_source.h"
#include "pdfsign/ossl.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <openssl/cms.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <memory>

namespace pdfsign {

namespace {

// A read-only BIO over two byte ranges of a file, so that CMS_verify hashes
// the signed bytes straight from the disk without holding them.
struct RangeSource {
    const InputFile* file;
    // Offset and length of the first range, then offset and length of the second; range_read
    // treats range[1] - range[0] as the first length, which holds because check_signed_file
    // requires range[0] to be 0.
    std::array<std::uint64_t, 4> range;
    std::uint64_t position = 0; // within the concatenation of both ranges
    // Set when a read throws or returns nothing before the end, and checked after CMS_verify, so a
    // short read can never pass as a verified signature.
    bool failed = false;
};

// Maps the position within both ranges to a file offset. With range {0, 100, 250, 50}, first is
// 100 and total 150; position 120 reads at file offset 270, at most 30 bytes.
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
    // A single read stops at the end of the first range, and the next call carries on in the
    // second.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
    std::size_t got = 0;
    try {
        got = src->file->read_at(file_offset, out, want);
    } catch (...) {
        src->failed = true;
        return -1;
    }
    // Reaching no bytes before the total means the file ended early, which is a failure rather
    // than end of data.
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
    case BIO_CTRL_EOF: {
        if (!src)
            return 1;
        const std::uint64_t total = src->range[1] - src->range[0] + src->range[3];
        return src->position >= total ? 1 : 0;
    }
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

int range_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// Nothing to free: the RangeSource lives on check_signed_file's stack and is detached before the
// BIO is released.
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

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

void check_signed_file(const InputFile& file, const SignedFileExpectation& expect) {
    const auto& br = expect.byte_range;
    // The ranges must cover the file exactly: for a 1000-byte file, {0, 400, 600, 400} passes
    // since 600 + 400 = 1000.
    if (br[0] != 0 || br[1] >= br[2] || br[2] + br[3] != file.size())
        throw Error("Self-check failed: the byte range does not cover the whole file");
    // The gap holds '<', two hex digits per byte and '>': 99 reserved bytes give a gap of 200.
    if (br[2] - br[1] != 2 * expect.contents_bytes + 2)
        throw Error("Self-check failed: the byte range gap is not the signature's place");

    // Parses, and the new objects are reachable through the new section.
    try {
        QPDF q;
        q.setSuppressWarnings(true);
        q.processInputSource(qpdf_source(file));
        QPDFObjectHandle sig = q.getObject(expect.signature_object, 0);
        QPDFObjectHandle range = sig.getKey("/ByteRange");
        if (!sig.isDictionary() || !range.isArray() || range.getArrayNItems() != 4)
            throw Error("Self-check failed: the signature dictionary is not readable");
        for (int i = 0; i < 4; ++i) {
            QPDFObjectHandle v = range.getArrayItem(i);
            if (!v.isInteger() || static_cast<std::uint64_t>(v.getIntValue()) != br[static_cast<std::size_t>(i)])
                throw Error("Self-check failed: the written /ByteRange differs from the layout");
        }
        // getStringValue returns the decoded bytes, so this is compared with the byte count, not
        // the hex length.
        if (sig.getKey("/Contents").getStringValue().size() != expect.contents_bytes)
            throw Error("Self-check failed: /Contents has the wrong size");
        // A filled field must point at the new signature through /V; a new field must appear in
        // /AcroForm /Fields.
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
        // Rethrown unchanged so that qpdf's own exceptions alone get the "does not parse" wrapper.
        throw;
    } catch (const std::exception& e) {
        throw Error(std::string("Self-check failed: the signed file does not parse: ") + e.what());
    }

    // The CMS as written, read back from the gap.
    const std::string hex = file.read_string(br[1] + 1, static_cast<std::size_t>(br[2] - br[1] - 2));
    std::vector<unsigned char> der;
    der.reserve(hex.size() / 2);
    // An odd final hex digit is dropped; the zero padding after the DER is decoded too and left
    // unread by d2i_CMS_ContentInfo.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            throw Error("Self-check failed: /Contents is not hex");
        der.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    // Cleared so the error text below comes from this parse and not from earlier OpenSSL calls.
    openssl_clear_errors();
    const unsigned char* p = der.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms)
        throw Error("Self-check failed: the signature is not a CMS structure: " +
                    openssl_error_text("unreadable"));
    RangeSource source{&file, br};
    BioPtr content(BIO_new(range_method()));
    if (!content)
        throw Error(openssl_error_text("Self-check failed: out of memory"));
    BIO_set_data(content.get(), &source);
    X509StorePtr store(X509_STORE_new());
    // Detached content comes from the range BIO, taken as binary without text conversion, and the
    // signer's certificate chain is not verified.
    const int ok = CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr,
                              CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY | CMS_DETACHED);
    // Detached before `source` leaves scope, so the BIO never points at a dead object.
    BIO_set_data(content.get(), nullptr);
    if (ok != 1 || source.failed)
        throw Error("Self-check failed: the signature does not verify over the signed bytes: " +
                    openssl_error_text("mismatch"));
}

} // namespace pdfsign
