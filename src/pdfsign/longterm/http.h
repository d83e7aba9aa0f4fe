// A minimal HTTP(S) POST over libcurl, for time-stamp requests.
#pragma once

#include "pdfsign/crypto/ossl.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace pdfsign {

/// The transport failed (no connection, time-out, TLS, too large a reply):
/// what() is libcurl's description followed by its detail, when it has one,
/// for example "Timeout was reached (Operation timed out after 1000
/// milliseconds with 0 bytes received)".
class HttpError : public Error {
  public:
    using Error::Error;
};

/// No complete answer within HttpPostOptions::timeout.
class HttpTimeout : public HttpError {
  public:
    using HttpError::HttpError;
};

/// The server answered with more than HttpPostOptions::max_reply_size bytes.
class HttpReplyTooLarge : public HttpError {
  public:
    using HttpError::HttpError;
};

struct HttpReply {
    long status = 0;          ///< HTTP status of the final response
    std::string content_type; ///< empty when the server sent none
    std::vector<unsigned char> body;
};

struct HttpPostOptions {
    std::vector<std::string> headers;          ///< full header lines, "Name: value"
    std::chrono::seconds timeout{30};          ///< whole exchange, connection included; at least 1 s
    std::size_t max_reply_size = 1024 * 1024;  ///< a longer body is an HttpReplyTooLarge
    /// HTTP Basic credentials; empty user: none. Sent only where
    /// basic_auth_allowed() says so (http_post throws HttpError otherwise).
    std::string user;
    std::string password;
    /// PEM certificates that https servers are checked against instead of
    /// the system's; empty: the system's. For a server with a private CA.
    std::string ca_file;
};

/// Whether a password may travel to `url`: over https, or over plain http
/// to 127.0.0.1 only (nothing leaves the machine). Anywhere else it would
/// cross the network in the clear.
bool basic_auth_allowed(const std::string& url);

/// The schemes a redirect from `url` may lead to: "https" when `url` is
/// https (a secure request never continues in the clear), otherwise
/// "http,https". In libcurl's CURLOPT_REDIR_PROTOCOLS_STR form.
const char* redirect_protocols(const std::string& url);

/// POSTs `body` to `url` (http or https only). Follows up to five redirects
/// (never from https to http), re-POSTing on 301/302/303. Uses the system proxy settings (http_proxy,
/// https_proxy, no_proxy). Any HTTP status is returned, not thrown.
HttpReply http_post(const std::string& url, const std::vector<unsigned char>& body,
                    const HttpPostOptions& options = {});

/// GETs `url` (http or https only) with the same limits, proxy and redirect
/// rules as http_post(); `options.headers` and credentials are not used.
HttpReply http_get(const std::string& url, const HttpPostOptions& options = {});

} // namespace pdfsign
