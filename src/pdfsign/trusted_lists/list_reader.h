// Between the trusted-list code and the list reader, the part that holds
// the XML libraries. On Linux the reader is a private library opened on the
// first list read (see the top-level CMakeLists.txt); elsewhere it is
// linked in. Nothing is thrown across: each call reports its outcome, and
// the caller's side turns it back into ListRefused or Error. No XML types
// here.
#pragma once

#include "pdfsign/trusted_lists/trusted_list.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace pdfsign::trusted_lists::detail {

/// How a call of the reader ended.
struct ListOutcome {
    enum class Kind { Done, Refused, Failed };
    Kind kind = Kind::Done;
    Refusal refusal = Refusal::None;     ///< when Refused
    ErrorKind error = ErrorKind::Other;  ///< when Failed
    std::string message;                 ///< what() of what was caught
};

/// What a list, not yet verified, says it is: only to choose its signers.
struct ListClaim {
    ListKind kind = ListKind::National;
    std::string territory;
    long long sequence = 0;
    std::vector<std::string> scheme_uris; ///< SchemeInformationURI, in order
};

/// The reader's calls. A parsed list is an opaque handle, released by
/// `release`; each call fills `outcome` and returns false (nullptr) unless
/// it is Done.
struct ListReaderCalls {
    int version;
    /// Parses a list (hardened: see xml.h) and finds its root.
    void* (*parse)(const char* bytes, std::size_t size, ListOutcome* outcome) noexcept;
    bool (*claim)(void* list, ListClaim* claim, ListOutcome* outcome) noexcept;
    /// read_trusted_list() on a parsed list, into `*out`.
    bool (*read)(void* list, const SignerPins* pins, std::time_t now, TrustedList* out, ListOutcome* outcome) noexcept;
    void (*release)(void* list) noexcept;
};

/// Raised whenever ListReaderCalls changes; the caller refuses a reader of
/// another version.
inline constexpr int LIST_READER_VERSION = 2;

/// The reader's library file and its one exported symbol.
inline constexpr const char* LIST_READER_MODULE_FILE = "libquillora-list-reader.so";
inline constexpr const char* LIST_READER_ENTRY = "quillora_list_reader_calls";

/// A parsed list, on the caller's side. Throws ListRefused for the list's
/// content and Error when the reader cannot be loaded or started.
class ParsedList {
  public:
    explicit ParsedList(std::string_view bytes);
    ~ParsedList();
    ParsedList(ParsedList&& other) noexcept;
    ParsedList& operator=(ParsedList&&) = delete;
    ParsedList(const ParsedList&) = delete;
    ParsedList& operator=(const ParsedList&) = delete;

    ListClaim claim() const;
    TrustedList read(const SignerPins& pins, std::time_t now) const;

  private:
    const ListReaderCalls* calls_;
    void* list_;
};

} // namespace pdfsign::trusted_lists::detail

/// The reader's entry, the one symbol its library shows (everything else in
/// it is hidden): its calls when it speaks `version`, else nullptr.
extern "C" __attribute__((visibility("default"))) const pdfsign::trusted_lists::detail::ListReaderCalls*
quillora_list_reader_calls(int version);
