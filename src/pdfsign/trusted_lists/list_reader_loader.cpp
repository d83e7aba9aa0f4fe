// The caller's side of list_reader.h. Where the reader is a library of its
// own (QUILLORA_LIST_READER_MODULE), it is opened on the first list read,
// once per process whatever the thread, and never closed: the XML libraries'
// global state lives until the process ends, as it would if linked.
#include "pdfsign/trusted_lists/list_reader.h"

#ifdef QUILLORA_LIST_READER_MODULE
#include "pdfsign/platform/private_module.h"
#endif

#include <mutex>

namespace pdfsign::trusted_lists::detail {

namespace {

#ifdef QUILLORA_LIST_READER_MODULE

const ListReaderCalls& reader() {
    static std::once_flag once;
    static const ListReaderCalls* calls = nullptr;
    static std::string failure;
    // A failure is kept, not retried: the same message for every list.
    std::call_once(once, [] {
        try {
            void* module = platform::open_private_module(LIST_READER_MODULE_FILE);
            using Entry = const ListReaderCalls* (*)(int);
            const auto entry =
                reinterpret_cast<Entry>(platform::private_module_symbol(module, LIST_READER_MODULE_FILE, LIST_READER_ENTRY));
            calls = entry(LIST_READER_VERSION);
            if (!calls)
                failure = std::string(LIST_READER_MODULE_FILE) + " is of another version than this program";
        } catch (const Error& e) {
            failure = e.what();
        }
    });
    if (!calls)
        throw Error(ErrorKind::Other, "Trusted lists cannot be read: " + failure);
    return *calls;
}

#else

const ListReaderCalls& reader() { return *quillora_list_reader_calls(LIST_READER_VERSION); }

#endif

[[noreturn]] void rethrow(const ListOutcome& outcome) {
    if (outcome.kind == ListOutcome::Kind::Refused)
        throw ListRefused(outcome.refusal, outcome.message);
    throw Error(outcome.error, outcome.message);
}

} // namespace

ParsedList::ParsedList(std::string_view bytes) : calls_(&reader()), list_(nullptr) {
    ListOutcome outcome;
    list_ = calls_->parse(bytes.data(), bytes.size(), &outcome);
    if (!list_)
        rethrow(outcome);
}

ParsedList::~ParsedList() {
    if (list_)
        calls_->release(list_);
}

ParsedList::ParsedList(ParsedList&& other) noexcept : calls_(other.calls_), list_(other.list_) { other.list_ = nullptr; }

ListClaim ParsedList::claim() const {
    ListClaim claim;
    ListOutcome outcome;
    if (!calls_->claim(list_, &claim, &outcome))
        rethrow(outcome);
    return claim;
}

TrustedList ParsedList::read(const SignerPins& pins, std::time_t now) const {
    TrustedList list;
    ListOutcome outcome;
    if (!calls_->read(list_, &pins, now, &list, &outcome))
        rethrow(outcome);
    return list;
}

} // namespace pdfsign::trusted_lists::detail

namespace pdfsign::trusted_lists {

TrustedList read_trusted_list(std::string_view bytes, const SignerPins& pins, std::time_t now) {
    return detail::ParsedList(bytes).read(pins, now);
}

} // namespace pdfsign::trusted_lists
