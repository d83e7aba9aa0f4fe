#include "pdfsign/longterm/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace pdfsign {

namespace {

// libcurl and the two dozen libraries behind it (TLS, Kerberos, LDAP, ...)
// are loaded on the first request only: most signing runs use no time-stamp
// authority, and loading them all at start-up doubled the life of a short
// signing process. The types come from curl.h, so a mismatch fails to
// compile as it would with ordinary linking.
struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_version_info) version_info = nullptr;
};

// Absolute paths only on macOS, where a bare name may also be looked up in
// the current folder: the library we were built against (Homebrew's stable
// "opt" path), then the system's. On Linux the soname, which is what the
// linker would have recorded, found in the system's library folders only.
constexpr const char* curl_library_names[] = {
#ifdef __APPLE__
#ifdef QUILLORA_CURL_LIBRARY
    QUILLORA_CURL_LIBRARY,
#endif
    "/usr/lib/libcurl.4.dylib",
#else
    "libcurl.so.4",
#endif
};

template <typename F> void resolve(void* library, const char* name, F& slot, std::string& missing) {
    slot = reinterpret_cast<F>(::dlsym(library, name));
    if (!slot)
        missing += missing.empty() ? name : std::string(", ") + name;
}

// Loaded and initialised once for the process; curl_global_init is not
// thread-safe and signing runs on a worker thread. The library stays loaded.
const Curl& curl_api() {
    static std::once_flag once;
    static Curl api;
    static std::string failure;
    std::call_once(once, [] {
        void* library = nullptr;
        std::string tried;
        for (const char* name : curl_library_names) {
            library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (library)
                break;
            const char* why = ::dlerror();
            tried += tried.empty() ? "" : "; ";
            tried += why ? why : name;
        }
        if (!library) {
            failure = "libcurl could not be loaded (" + tried + ")";
            return;
        }
        std::string missing;
        resolve(library, "curl_global_init", api.global_init, missing);
        resolve(library, "curl_easy_init", api.easy_init, missing);
        resolve(library, "curl_easy_setopt", api.easy_setopt, missing);
        resolve(library, "curl_easy_perform", api.easy_perform, missing);
        resolve(library, "curl_easy_getinfo", api.easy_getinfo, missing);
        resolve(library, "curl_easy_strerror", api.easy_strerror, missing);
        resolve(library, "curl_easy_cleanup", api.easy_cleanup, missing);
        resolve(library, "curl_slist_append", api.slist_append, missing);
        resolve(library, "curl_slist_free_all", api.slist_free_all, missing);
        resolve(library, "curl_version_info", api.version_info, missing);
        if (!missing.empty()) {
            failure = "The libcurl found lacks " + missing;
            return;
        }
        const CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK)
            failure = std::string("libcurl could not start: ") + api.easy_strerror(rc);
    });
    if (!failure.empty())
        throw HttpError(failure);
    return api;
}

struct CurlEasyFree {
    void operator()(CURL* c) const noexcept { curl_api().easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlEasyFree>;

struct CurlSlistFree {
    void operator()(curl_slist* l) const noexcept { curl_api().slist_free_all(l); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;

struct Sink {
    std::vector<unsigned char>* body;
    std::size_t limit;
    bool overflow = false;
    bool out_of_memory = false;
};

// Called from libcurl's C code: nothing may propagate out of it.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (n > sink->limit || sink->body->size() > sink->limit - n) {
        sink->overflow = true;
        return 0; // makes curl stop with CURLE_WRITE_ERROR
    }
    try {
        sink->body->insert(sink->body->end(), data, data + n);
    } catch (...) {
        sink->out_of_memory = true;
        return 0;
    }
    return n;
}

void set(CURL* curl, CURLoption option, auto value) {
    const Curl& api = curl_api();
    const CURLcode rc = api.easy_setopt(curl, option, value);
    if (rc == CURLE_OK)
        return;
    // Most likely a libcurl older than the options we use (7.85).
    const curl_version_info_data* info = api.version_info(CURLVERSION_NOW);
    throw HttpError("libcurl " + std::string(info && info->version ? info->version : "(unknown version)") +
                    " rejected option " + std::to_string(static_cast<int>(option)) + ": " +
                    api.easy_strerror(rc) + (rc == CURLE_UNKNOWN_OPTION ? " (7.85 or newer is needed)" : ""));
}

// libcurl's short text for the code, then its detail when that adds
// anything: "SSL peer certificate or SSH remote key was not OK (SSL
// certificate problem: self-signed certificate)".
std::string describe(CURLcode rc, const char* detail) {
    std::string text = curl_api().easy_strerror(rc);
    std::string more(detail);
    while (!more.empty() && (more.back() == '\n' || more.back() == '\r'))
        more.pop_back();
    if (!more.empty() && more != text)
        text += " (" + more + ")";
    return text;
}

} // namespace

const char* redirect_protocols(const std::string& url) {
    // Schemes compare without regard to case (RFC 3986 section 3.1).
    constexpr std::string_view https = "https:";
    const bool secure = url.size() >= https.size() &&
                        std::equal(https.begin(), https.end(), url.begin(), [](char a, char b) {
                            return a == std::tolower(static_cast<unsigned char>(b));
                        });
    return secure ? "https" : "http,https";
}

bool basic_auth_allowed(const std::string& url) {
    auto starts = [&url](std::string_view prefix) {
        return url.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
                   return a == std::tolower(static_cast<unsigned char>(b));
               });
    };
    if (starts("https://"))
        return true;
    // The host ends at the first '/', ':' after it, or the end; a user part
    // ("http://127.0.0.1@evil/") must not pass for loopback.
    constexpr std::string_view loopback = "http://127.0.0.1";
    if (!starts(loopback))
        return false;
    return url.size() == loopback.size() || url[loopback.size()] == ':' || url[loopback.size()] == '/';
}

namespace {

HttpReply http_request(const std::string& url, const std::vector<unsigned char>* body,
                       const HttpPostOptions& options) {
    const Curl& api = curl_api();
    // The detail ("SSL certificate problem: ...") that curl_easy_strerror
    // lacks. Declared first, so it outlives the handle that writes to it.
    char detail[CURL_ERROR_SIZE] = {};
    CurlPtr curl(api.easy_init());
    if (!curl)
        throw HttpError("libcurl could not start");

    CurlSlistPtr headers;
    for (const auto& line : options.headers) {
        curl_slist* grown = api.slist_append(headers.get(), line.c_str());
        if (!grown)
            throw HttpError("out of memory");
        headers.release();
        headers.reset(grown);
    }

    HttpReply reply;
    Sink sink{&reply.body, options.max_reply_size};
    CURL* c = curl.get();
    set(c, CURLOPT_URL, url.c_str());
    set(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Authorities move from http to https; a redirect must keep the POST. An
    // https request never goes on in the clear.
    set(c, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url));
    set(c, CURLOPT_FOLLOWLOCATION, 1L);
    set(c, CURLOPT_MAXREDIRS, 5L);
    set(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    if (body) {
        set(c, CURLOPT_POST, 1L);
        set(c, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body->data()));
        set(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        set(c, CURLOPT_HTTPHEADER, headers.get());
    }
    if (body && !options.user.empty()) {
        if (!basic_auth_allowed(url))
            throw HttpError("a password is sent only over https (or to 127.0.0.1), never in the clear to " + url);
        set(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        set(c, CURLOPT_USERNAME, options.user.c_str());
        set(c, CURLOPT_PASSWORD, options.password.c_str());
        // A redirect may lead elsewhere: the password stays with this host.
        set(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    if (!options.ca_file.empty())
        set(c, CURLOPT_CAINFO, options.ca_file.c_str());
    // Zero would mean "no limit" to libcurl; a signing run must always end.
    set(c, CURLOPT_TIMEOUT, std::max(1L, static_cast<long>(options.timeout.count())));
    // Signals do not mix with the worker thread this runs on.
    set(c, CURLOPT_NOSIGNAL, 1L);
    set(c, CURLOPT_WRITEFUNCTION, &on_data);
    set(c, CURLOPT_WRITEDATA, &sink);
    // Proxy: libcurl reads http_proxy/https_proxy/no_proxy itself; nothing to set.
    set(c, CURLOPT_ERRORBUFFER, detail);

    const CURLcode rc = api.easy_perform(c);
    if (sink.overflow)
        throw HttpReplyTooLarge("the reply is larger than " + std::to_string(options.max_reply_size) + " bytes");
    if (sink.out_of_memory)
        throw HttpError("out of memory while receiving the reply");
    if (rc == CURLE_OPERATION_TIMEDOUT)
        throw HttpTimeout(describe(rc, detail));
    if (rc != CURLE_OK)
        throw HttpError(describe(rc, detail));

    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    const char* type = nullptr;
    if (api.easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        reply.content_type = type;
    return reply;
}

} // namespace

HttpReply http_post(const std::string& url, const std::vector<unsigned char>& body,
                    const HttpPostOptions& options) {
    return http_request(url, &body, options);
}

HttpReply http_get(const std::string& url, const HttpPostOptions& options) {
    HttpPostOptions plain = options;
    plain.user.clear();
    secure_wipe(plain.password);
    return http_request(url, nullptr, plain);
}

} // namespace pdfsign
