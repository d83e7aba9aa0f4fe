// The store is written as its own revision after the signatures it serves:
// validators compare revisions, and one that adds only DSS data is not a
// change to a certified document (ISO 32000-2 12.8.2.2).
#include "pdfsign/longterm/dss_update.h"

#include "pdfsign/pdf/document_internals.h"
#include "pdfsign/pdf/qpdf_source.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>

namespace pdfsign {

namespace {

// The three arrays of the store and the matching /VRI keys.
struct Kind {
    // The name of one /DSS array; `vri` is the key the same kind of material takes inside a /VRI
    // entry.
    const char* array;
    const char* vri;
    // Selects which vector of ValidationMaterial this kind reads. It is applied with `.*`, so one
    // loop over KINDS serves certificates, OCSP responses and CRLs alike.
    std::vector<DerBytes> ValidationMaterial::*items;
};
constexpr Kind KINDS[] = {
    {"/Certs", "/Cert", &ValidationMaterial::certificates},
    {"/OCSPs", "/OCSP", &ValidationMaterial::ocsp_responses},
    {"/CRLs", "/CRL", &ValidationMaterial::crls},
};

// Decoded bytes of a stream, or nothing when a filter is beyond qpdf.
std::optional<std::string> stream_bytes(QPDFObjectHandle h) {
    // Direct objects and non-stream values give nothing. Such items stay in their array but are
    // never matched against new material.
    if (!h.isStream())
        return std::nullopt;
    try {
        // qpdf_dl_all asks qpdf to decode every filter. If that throws, the item is treated as
        // unknown, so equal bytes may be stored again as a new stream.
        auto buffer = h.getStreamData(qpdf_dl_all);
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// A file held in memory is read from that buffer. Otherwise the descriptor is duplicated (lowest
// free number from 0, close-on-exec), and the copy is what the parser reads.
void open_for_update(PdfDocument::Impl& impl, const InputFile& file) {
    if (file.memory()) {
        impl.input.emplace(file.memory(), file.path().string());
    } else {
        const int fd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw Error("Cannot read the signed file again: no file descriptor left");
        impl.input.emplace(fd, file.path().string());
    }
    impl.input->set_password(file.password());
}

// Each of the 20 digest bytes becomes two upper-case hex digits, giving 40 characters. For
// example, 0xA5 gives hex[10] = 'A' and hex[5] = '5'.
std::string vri_key(const std::string& contents) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(), digest);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string key;
    for (unsigned char b : digest) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

std::string plan_dss_update(const InputFile& file, const std::vector<DssSignature>& signatures) {
    PdfDocument::Impl d;
    open_for_update(d, file);
    return guarded([&] {
        d.inspect(false);
        QPDF& q = *d.qpdf;
        QPDFObjectHandle root = q.getRoot();
        QPDFObjectHandle dss = root.getKey("/DSS");
        // A missing /DSS reads as null and means the store is new. Any other non-dictionary is
        // rejected rather than overwritten.
        if (!dss.isNull() && !dss.isDictionary())
            throw Error(ErrorKind::Damaged, "The PDF file is damaged: its /DSS is not a dictionary");
        // Null for unencrypted files. Every serialize and stream write below then leaves bytes as
        // they are.
        const ObjectCrypt* crypt = d.encrypted ? &d.crypt : nullptr;

        QPDFObjectHandle trailer = q.getTrailer();
        // The first free number is past the highest object seen, and past /Size when /Size is a
        // usable integer. For example, max_object 40 and /Size 45 give 45; /Size 30 gives 41.
        int next = std::max(1, d.max_object + 1);
        if (QPDFObjectHandle size = trailer.getKey("/Size"); size.isInteger() && size.getIntValue() > 0 &&
                                                              size.getIntValue() < 8388607)
            next = std::max<int>(next, static_cast<int>(size.getIntValue()));
        // Every new object, including the xref stream, takes its number here. 8388607 is never
        // handed out.
        auto allocate = [&next] {
            if (next >= 8388607)
                throw Error("The document has too many objects to add validation data");
            return next++;
        };

        int dss_num = 0, dss_gen = 0;
        // An indirect store is rewritten under its own number and generation. A direct or missing
        // one gets a fresh number, and the catalog is then rewritten to point at it.
        if (dss.isIndirect()) {
            dss_num = dss.getObjectID();
            dss_gen = dss.getGeneration();
        } else {
            dss_num = allocate();
        }
        // Old values copied into the store are serialized against the store's object number and
        // generation.
        const Owner dss_owner{crypt, dss_num, dss_gen};

        std::vector<PreparedUpdate::Object> objects;
        // Per kind: the array as it will be written, and where each item's
        // bytes already live (an existing stream or a new one).
        std::map<std::string, std::string> arrays;
        std::map<std::string, std::map<std::string, std::string>> ref_of; // kind -> bytes -> "n g R"
        for (const Kind& kind : KINDS) {
            std::string& text = arrays[kind.array];
            QPDFObjectHandle old = dss.isDictionary() ? dss.getKey(kind.array) : QPDFObjectHandle::newNull();
            if (old.isArray())
                for (auto& item : old.aitems()) {
                    // Existing items are kept in their order, whatever they are. Only items that
                    // are indirect and whose stream data decodes can be reused.
                    text += " " + serialize(item, dss_owner);
                    if (item.isIndirect())
                        if (auto bytes = stream_bytes(item))
                            ref_of[kind.array].emplace(*bytes, ref(item.getObjectID(), item.getGeneration()));
                }
            for (const DssSignature& sig : signatures)
                for (const DerBytes& der : sig.material.*kind.items) {
                    std::string bytes(der.begin(), der.end());
                    // Matching is by exact bytes and also covers streams added earlier in this
                    // call. Two signatures sharing a CA certificate therefore get one stream,
                    // referenced from both /VRI entries.
                    if (ref_of[kind.array].count(bytes))
                        continue;
                    const int num = allocate();
                    // New streams are always generation 0. In encrypted files they are encrypted
                    // for (num, 0) before being framed.
                    objects.push_back(
                        {num, stream_body("", crypt ? crypt->encrypt_stream(num, 0, bytes) : bytes), 0});
                    ref_of[kind.array].emplace(bytes, ref(num));
                    text += " " + ref(num);
                }
        }

        // /VRI: earlier entries kept (a signature's own entry is replaced),
        // one per signature here.
        std::map<std::string, std::string> vri;
        // Earlier /VRI entries survive. An entry whose key matches a signature here is overwritten
        // below.
        QPDFObjectHandle old_vri = dss.isDictionary() ? dss.getKey("/VRI") : QPDFObjectHandle::newNull();
        if (old_vri.isDictionary())
            for (auto& [key, value] : old_vri.ditems())
                vri[key] = serialize(value, dss_owner);
        for (const DssSignature& sig : signatures) {
            std::string entry = "<<";
            for (const Kind& kind : KINDS) {
                if ((sig.material.*kind.items).empty())
                    continue;
                entry += std::string(" ") + kind.vri + " [";
                for (const DerBytes& der : sig.material.*kind.items)
                    entry += " " + ref_of[kind.array].at(std::string(der.begin(), der.end()));
                entry += " ]";
            }
            entry += " >>";
            vri["/" + vri_key(sig.contents)] = entry;
        }

        // The store keeps each key it had except the five rebuilt here and keys whose value is
        // null.
        std::string body = "<< /Type /DSS";
        if (dss.isDictionary())
            for (auto& [key, value] : dss.ditems())
                if (key != "/Type" && key != "/VRI" && key != "/Certs" && key != "/OCSPs" && key != "/CRLs" &&
                    !value.isNull())
                    body += " " + name_token(key) + " " + serialize(value, dss_owner);
        for (const Kind& kind : KINDS)
            if (!arrays[kind.array].empty())
                body += std::string(" ") + kind.array + " [" + arrays[kind.array] + " ]";
        if (!vri.empty()) {
            body += " /VRI <<";
            // The map is sorted, so /VRI keys are written in byte order of their names.
            for (const auto& [key, value] : vri)
                body += " " + name_token(key) + " " + value;
            body += " >>";
        }
        body += " >>";
        objects.push_back({dss_num, body, dss_gen});

        // A new store hangs from the catalog, copied with every key it has.
        if (!dss.isIndirect()) {
            if (!root.isIndirect())
                throw Error(ErrorKind::Damaged, "The PDF file is damaged: its catalog is not an object of its own");
            const Owner root_owner{crypt, root.getObjectID(), root.getGeneration()};
            objects.push_back(
                {root.getObjectID(), dict_with(root, {{"/DSS", ref(dss_num)}}, root_owner), root.getGeneration()});
        }

        PreparedUpdate u;
        u.trailer_entries = carried_trailer_entries(trailer);
        QPDFObjectHandle id = trailer.getKey("/ID");
        // The first /ID string is carried over and the second becomes 16 fresh random bytes.
        // Without a usable /ID, both fields are left empty.
        if (id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString()) {
            u.id0 = id.getArrayItem(0).getStringValue();
            u.id1.assign(16, '\0');
            RAND_bytes(reinterpret_cast<unsigned char*>(u.id1.data()), 16);
        }
        // Allocated after all other objects, so the xref stream takes the highest new number; 0
        // for a classic table.
        u.xref_num = d.xref_kind == XrefKind::Stream ? allocate() : 0;

        // New bytes start at the end of the input. A newline comes first when the file does not
        // already end with one.
        UpdateBuilder b(d.input->size(), d.ends_with_eol ? "" : "\n");
        for (const auto& obj : objects)
            b.add_object(obj.number, obj.body, obj.generation);
        // `next` is now one past the last number allocated, i.e. the new /Size.
        b.finish(d.xref_kind, u.trailer_entries, next, d.startxref, u.id0, u.id1, u.xref_num);
        return std::move(b.bytes());
    });
}

// Reads the written file back as a whole, so it runs on the complete output, not on the update
// bytes alone.
void check_dss(const InputFile& file, const std::vector<DssSignature>& signatures) {
    PdfDocument::Impl d;
    open_for_update(d, file);
    guarded([&] {
        try {
            // A read failure is reported with the parser's message kept after the prefix.
            d.inspect(false);
        } catch (const Error& e) {
            throw Error(std::string("The file with validation data does not read back: ") + e.what());
        }
        QPDFObjectHandle dss = d.qpdf->getRoot().getKey("/DSS");
        if (!dss.isDictionary())
            throw Error("The file with validation data has no /DSS in its catalog");
        for (const Kind& kind : KINDS) {
            // Gathers the decoded bytes of every stream in the array. Non-stream and undecodable
            // items count as absent.
            std::set<std::string> stored;
            QPDFObjectHandle array = dss.getKey(kind.array);
            if (array.isArray())
                for (auto& item : array.aitems())
                    if (auto bytes = stream_bytes(item))
                        stored.insert(*bytes);
            for (const DssSignature& sig : signatures)
                for (const DerBytes& der : sig.material.*kind.items)
                    if (!stored.count(std::string(der.begin(), der.end())))
                        throw Error(std::string("The file with validation data lacks an item of /DSS ") + kind.array);
        }
        // Only checks that each signature's /VRI key exists and holds a dictionary. Its references
        // are not compared.
        for (const DssSignature& sig : signatures)
            if (!dss.getKey("/VRI").getKey("/" + vri_key(sig.contents)).isDictionary())
                throw Error("The file with validation data lacks the /VRI entry of a signature");
        return 0;
    });
}

} // namespace pdfsign
