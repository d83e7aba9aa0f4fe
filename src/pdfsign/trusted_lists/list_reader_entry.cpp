// The list reader's side of list_reader.h: the XML work, with every
// exception caught here and handed back as an outcome, since the reader may
// be a library of its own and nothing is thrown across its edge.
#include "pdfsign/trusted_lists/list_contents.h"

#include <exception>
#include <memory>
#include <string>

namespace pdfsign::trusted_lists::detail {

namespace {

// A parsed document and its root, found once.
struct Parsed {
    XmlDocPtr doc;
    xmlNode* root = nullptr;
};

template <typename Work> bool guarded(ListOutcome* outcome, Work&& work) noexcept {
    *outcome = ListOutcome{};
    try {
        work();
        return true;
    } catch (const ListRefused& e) {
        outcome->kind = ListOutcome::Kind::Refused;
        outcome->refusal = e.refusal();
        outcome->message = e.what();
    } catch (const Error& e) {
        outcome->kind = ListOutcome::Kind::Failed;
        outcome->error = e.kind();
        outcome->message = e.what();
    } catch (const std::exception& e) {
        outcome->kind = ListOutcome::Kind::Failed;
        outcome->message = std::string("Cannot read a trusted list: ") + e.what();
    } catch (...) {
        outcome->kind = ListOutcome::Kind::Failed;
        outcome->message = "Cannot read a trusted list: an unknown failure in the list reader";
    }
    return false;
}

void* parse(const char* bytes, std::size_t size, ListOutcome* outcome) noexcept {
    Parsed* made = nullptr;
    guarded(outcome, [&] {
        auto parsed = std::make_unique<Parsed>();
        parsed->doc = parse_list(std::string_view(bytes, size));
        parsed->root = list_root(parsed->doc.get());
        made = parsed.release();
    });
    return made;
}

bool claim(void* list, ListClaim* out, ListOutcome* outcome) noexcept {
    return guarded(outcome, [&] { *out = claim_of(static_cast<Parsed*>(list)->root); });
}

bool read(void* list, const SignerPins* pins, std::time_t now, TrustedList* out, ListOutcome* outcome) noexcept {
    return guarded(outcome, [&] {
        auto* parsed = static_cast<Parsed*>(list);
        *out = read_parsed(parsed->doc.get(), parsed->root, *pins, now);
    });
}

void release(void* list) noexcept { delete static_cast<Parsed*>(list); }

constexpr ListReaderCalls CALLS = {LIST_READER_VERSION, parse, claim, read, release};

} // namespace

} // namespace pdfsign::trusted_lists::detail

extern "C" const pdfsign::trusted_lists::detail::ListReaderCalls* quillora_list_reader_calls(int version) {
    using namespace pdfsign::trusted_lists::detail;
    return version == LIST_READER_VERSION ? &CALLS : nullptr;
}
