// Length-prefixed fields in a fixed order behind a magic and a version: no
// parser to harden, and every length is checked against what is left.
#include "pdfsign/trusted_lists/compact_form.h"

#include <cstdint>

namespace pdfsign::trusted_lists {

namespace {

// deserialise requires the data to begin with these bytes exactly.
constexpr std::string_view MAGIC = "QUILLORA-TL\n";
// Readers refuse any other version, so any change to the field order or encoding needs a new
// number here.
constexpr std::uint32_t VERSION = 2;

class Writer {
  public:
    // Little-endian. Example: 0x01020304 is written as 04 03 02 01.
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    // Written through the unsigned cast as two's complement, so -1 becomes eight FF bytes.
    void i64(std::int64_t v) {
        const auto u = static_cast<std::uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    }
    // A u32 byte count, then the raw bytes, so strings may hold any bytes, NUL included.
    void str(std::string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        out.append(s);
    }
    // A u32 count, then each item written by the callback. Nested lists give nested counts.
    template <typename T, typename F> void list(const std::vector<T>& items, F&& each) {
        u32(static_cast<std::uint32_t>(items.size()));
        for (const auto& item : items)
            each(item);
    }
    std::string out;
};

// Reads over a view that must outlive the Reader. Every read checks the bytes left before touching
// them.
class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
        at_ += 4;
        return v;
    }
    std::int64_t i64() {
        need(8);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
        at_ += 8;
        return static_cast<std::int64_t>(v);
    }
    // The length is checked against what is left before the substring is taken.
    std::string str() {
        const std::uint32_t n = u32();
        need(n);
        std::string s(in_.substr(at_, n));
        at_ += n;
        return s;
    }
    template <typename T, typename F> void list(std::vector<T>& items, F&& each) {
        const std::uint32_t n = u32();
        // Every item takes at least four bytes: a count beyond that is damage.
        need(std::size_t(n) * 4 > in_.size() ? in_.size() + 1 : 0);
        items.resize(n);
        for (auto& item : items)
            each(item);
    }
    // True only when every byte has been consumed.
    bool done() const { return at_ == in_.size(); }

  private:
    void need(std::size_t n) const {
        // at_ never passes the size, so the subtraction cannot wrap.
        if (n > in_.size() - at_)
            throw Error(ErrorKind::Other, "The cached trusted lists are damaged");
    }
    std::string_view in_;
    std::size_t at_ = 0;
};

// Recursive. The field order must match read_criteria exactly, since nothing in the data names the
// fields.
void write_criteria(Writer& w, const Criteria& c) {
    w.str(c.assertion);
    w.list(c.key_usage, [&](const auto& bits) {
        w.list(bits, [&](const auto& b) {
            w.str(b.first);
            w.u32(b.second ? 1 : 0);
        });
    });
    w.list(c.policy_sets, [&](const auto& set) { w.list(set, [&](const std::string& oid) { w.str(oid); }); });
    w.list(c.lists, [&](const Criteria& nested) { write_criteria(w, nested); });
    w.u32(c.unsupported ? 1 : 0);
}

void read_criteria(Reader& r, Criteria& c, int depth) {
    // The depth cap bounds the recursion a crafted nesting of lists could force.
    if (depth > 32)
        throw Error(ErrorKind::Other, "The cached trusted lists are damaged");
    c.assertion = r.str();
    r.list(c.key_usage, [&](auto& bits) {
        r.list(bits, [&](auto& b) {
            b.first = r.str();
            b.second = r.u32() != 0;
        });
    });
    r.list(c.policy_sets, [&](auto& set) { r.list(set, [&](std::string& oid) { oid = r.str(); }); });
    r.list(c.lists, [&](Criteria& nested) { read_criteria(r, nested, depth + 1); });
    c.unsupported = r.u32() != 0;
}

} // namespace

// Layout: magic, version, the services with their nested lists, then the reports. deserialise
// reads the same order.
std::string serialise(const TrustedListSet& set) {
    Writer w;
    w.out.append(MAGIC);
    w.u32(VERSION);
    w.list(set.services, [&](const Service& s) {
        w.str(s.territory);
        w.str(s.provider);
        w.str(s.name);
        w.str(s.type);
        w.list(s.certificates, [&](const std::string& der) { w.str(der); });
        w.list(s.subject_keys, [&](const SubjectKey& k) {
            w.str(k.subject);
            w.str(k.ski);
        });
        w.list(s.history, [&](const ServicePeriod& p) {
            w.str(p.type);
            w.str(p.status);
            w.i64(p.from);
            w.list(p.qualifications, [&](const Qualification& q) {
                w.list(q.qualifiers, [&](const std::string& name) { w.str(name); });
                write_criteria(w, q.criteria);
            });
        });
    });
    w.list(set.reports, [&](const ListReport& l) {
        w.str(l.name);
        // The kind is one u32: 1 for a list of lists, 0 for a national list.
        w.u32(l.kind == ListKind::ListOfLists ? 1 : 0);
        w.str(l.territory);
        w.u32(l.used ? 1 : 0);
        // Stored as the enum's numeric value, which deserialise range-checks.
        w.u32(static_cast<std::uint32_t>(l.refusal));
        w.str(l.problem);
        w.i64(l.next_update);
        w.i64(l.sequence);
        w.i64(l.issued);
        w.u32(l.pivot ? 1 : 0);
    });
    return w.out;
}

TrustedListSet deserialise(std::string_view bytes) {
    if (bytes.substr(0, MAGIC.size()) != MAGIC)
        throw Error(ErrorKind::Other, "The file holds no cached trusted lists");
    // Parsing starts after the magic, so the version is the first field read.
    Reader r(bytes.substr(MAGIC.size()));
    if (r.u32() != VERSION)
        throw Error(ErrorKind::Other, "The cached trusted lists are of another version");
    TrustedListSet set;
    r.list(set.services, [&](Service& s) {
        s.territory = r.str();
        s.provider = r.str();
        s.name = r.str();
        s.type = r.str();
        r.list(s.certificates, [&](std::string& der) { der = r.str(); });
        r.list(s.subject_keys, [&](SubjectKey& k) {
            k.subject = r.str();
            k.ski = r.str();
        });
        r.list(s.history, [&](ServicePeriod& p) {
            p.type = r.str();
            p.status = r.str();
            p.from = static_cast<std::time_t>(r.i64());
            r.list(p.qualifications, [&](Qualification& q) {
                r.list(q.qualifiers, [&](std::string& name) { name = r.str(); });
                read_criteria(r, q.criteria, 0);
            });
        });
    });
    r.list(set.reports, [&](ListReport& l) {
        l.name = r.str();
        l.kind = r.u32() ? ListKind::ListOfLists : ListKind::National;
        l.territory = r.str();
        l.used = r.u32() != 0;
        const std::uint32_t refusal = r.u32();
        // Values above NotNeeded are treated as damage instead of being cast into the enum.
        if (refusal > static_cast<std::uint32_t>(Refusal::NotNeeded))
            throw Error(ErrorKind::Other, "The cached trusted lists are damaged");
        l.refusal = static_cast<Refusal>(refusal);
        l.problem = r.str();
        l.next_update = static_cast<std::time_t>(r.i64());
        l.sequence = r.i64();
        l.issued = static_cast<std::time_t>(r.i64());
        l.pivot = r.u32() != 0;
    });
    // Trailing bytes after the last report also count as damage.
    if (!r.done())
        throw Error(ErrorKind::Other, "The cached trusted lists are damaged");
    return set;
}

} // namespace pdfsign::trusted_lists
