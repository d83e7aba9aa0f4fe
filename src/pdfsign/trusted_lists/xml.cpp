// The parser is the first thing a downloaded file meets, so it is set up to
// do as little as possible: no network, no DTD, no entity substitution, and
// a DOCTYPE stops it at once (a trusted list never has one; entity bombs and
// external entities need one).
#include "pdfsign/trusted_lists/xml.h"

#include <libxml/xmlerror.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/xmlsec.h>

#include <openssl/evp.h>

#include <cstring>
#include <mutex>

namespace pdfsign::trusted_lists::detail {

namespace {

// xmlsec reports through a global callback; its default prints to stderr.
// The last message per thread becomes part of our own error.
thread_local std::string last_xmlsec_error;

// Looks up the reason code in xmlsec's message table, walking the indices until the message is
// null. It then appends msg and the subject in parentheses, and overwrites this thread's last
// error; func and object are not used.
void keep_xmlsec_error(const char*, int, const char* func, const char* object, const char* subject, int reason,
                       const char* msg) {
    std::string text;
    for (xmlSecSize i = 0; xmlSecErrorsGetMsg(i); ++i)
        if (xmlSecErrorsGetCode(i) == reason) {
            text = xmlSecErrorsGetMsg(i);
            break;
        }
    if (msg && *msg)
        text += std::string(text.empty() ? "" : ": ") + msg;
    if (subject && *subject)
        text += std::string(" (") + subject + ")";
    (void)func;
    (void)object;
    last_xmlsec_error = text;
}

// Reaches the SAX callback through ctxt->_private, so parse_list can tell a refused DOCTYPE apart
// from a parse that failed for another reason.
struct ParseGuard {
    bool doctype = false;
};

// Installed as the internalSubset handler, which libxml2 calls when it meets a DOCTYPE. Stopping
// the parser here means no entity or DTD declaration is processed.
void refuse_doctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (auto* guard = static_cast<ParseGuard*>(ctxt->_private))
        guard->doctype = true;
    xmlStopParser(ctxt);
}

} // namespace

// The swap empties this thread's slot, so a later failure without an xmlsec message cannot pick up
// a stale one.
std::string take_xmlsec_error() {
    std::string s;
    s.swap(last_xmlsec_error);
    return s;
}

// call_once runs the set-up once per process. failure is static, so every later call throws the
// same error without retrying. The error callback is installed only when every step has succeeded.
void ensure_xmlsec() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        xmlInitParser();
        if (xmlSecInit() < 0) {
            failure = "the XML security library cannot start";
            return;
        }
        if (xmlSecCheckVersion() != 1) {
            failure = "the XML security library is not the version Quillora was built with";
            return;
        }
        if (xmlSecOpenSSLAppInit(nullptr) < 0 || xmlSecOpenSSLInit() < 0) {
            failure = "the XML security library's OpenSSL back end cannot start";
            return;
        }
        xmlSecErrorsSetCallback(keep_xmlsec_error);
    });
    if (!failure.empty())
        throw Error(ErrorKind::Other, "Trusted lists cannot be checked: " + failure);
}

XmlDocPtr parse_list(std::string_view bytes) {
    // The size is checked before any library set-up. The shifts give whole MB, so a 70 MB file
    // reads "the list is 70 MB; lists over 64 MB are not read". The limit also keeps the int cast
    // at the read call in range.
    if (bytes.size() > MAX_LIST_BYTES)
        throw ListRefused(Refusal::TooLarge, "the list is " + std::to_string(bytes.size() >> 20) +
                                                 " MB; lists over " + std::to_string(MAX_LIST_BYTES >> 20) +
                                                 " MB are not read");
    ensure_xmlsec();
    XmlParserCtxtPtr ctxt(xmlNewParserCtxt());
    // sax must exist because its internalSubset member is replaced just below.
    if (!ctxt || !ctxt->sax)
        throw Error(ErrorKind::Other, "Out of memory while reading a trusted list");
    ParseGuard guard;
    ctxt->_private = &guard;
    ctxt->sax->internalSubset = refuse_doctype;
    // NONET: nothing is fetched whatever the file names. No NOENT, DTDLOAD
    // or HUGE: entities stay unexpanded and libxml2's depth and size limits
    // hold.
    XmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), "trusted-list.xml",
                                    nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // A stopped parser leaves an incomplete, not well-formed document. The DOCTYPE test therefore
    // comes first; otherwise the list would be reported as Malformed.
    if (guard.doctype || (doc && (doc->intSubset || doc->extSubset)))
        throw ListRefused(Refusal::Doctype,
                          "the list declares a DOCTYPE (entities or an external DTD), which a trusted list never has");
    // Trailing newlines and spaces are trimmed from libxml2's message. A message mentioning
    // "depth" is classed as TooDeep, and a line of 0 leaves the line number out.
    if (!doc || !ctxt->wellFormed) {
        const xmlError* e = xmlCtxtGetLastError(ctxt.get());
        std::string message = e && e->message ? e->message : "not well-formed";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        if (message.find("depth") != std::string::npos)
            throw ListRefused(Refusal::TooDeep, "the list is nested too deeply to be a trusted list (" + message + ")");
        const int line = e ? e->line : 0;
        throw ListRefused(Refusal::Malformed,
                          "the list is not well-formed XML" + (line ? " (line " + std::to_string(line) + ": " : " (") +
                              message + ")");
    }
    return doc;
}

// Both the local name and the namespace URI must match. An element without a namespace never
// matches.
bool is(const xmlNode* node, const char* ns, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0;
}

// Looks only at direct children, never deeper.
xmlNode* child(const xmlNode* node, const char* ns, const char* name) {
    if (!node)
        return nullptr;
    for (xmlNode* c = node->children; c; c = c->next)
        if (is(c, ns, name))
            return c;
    return nullptr;
}

std::vector<xmlNode*> children(const xmlNode* node, const char* ns, const char* name) {
    std::vector<xmlNode*> out;
    if (!node)
        return out;
    for (xmlNode* c = node->children; c; c = c->next)
        if (is(c, ns, name))
            out.push_back(c);
    return out;
}

// xmlNodeGetContent joins the text of every descendant. Space, tab, CR and LF are trimmed from
// both ends, and text made only of these gives "".
std::string text(const xmlNode* node) {
    if (!node)
        return "";
    xmlChar* content = xmlNodeGetContent(node);
    std::string s = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// xmlGetNoNsProp finds only attributes without a namespace. A namespaced attribute of the same
// name reads as absent.
std::string attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string s = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return s;
}

// Whitespace is stripped, and a length that is not a multiple of 4 gives "", as does empty input.
// EVP_DecodeBlock writes 3 bytes per 4 characters with the padding counted as data. For "QQ==" it
// returns 3, and each of the two '=' takes one byte off, leaving 1.
std::string base64_decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            clean.push_back(c);
    if (clean.empty() || clean.size() % 4 != 0)
        return "";
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0)
        return "";
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (clean.size() >= 1 && clean[clean.size() - 1] == '=')
        --size;
    if (clean.size() >= 2 && clean[clean.size() - 2] == '=')
        --size;
    out.resize(size);
    return out;
}

// A missing root, or a root in any other namespace, is refused as NotTrustedList.
xmlNode* list_root(xmlDoc* doc) {
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!is(root, NS_TSL, "TrustServiceStatusList"))
        throw ListRefused(Refusal::NotTrustedList, "the file is not a trusted list (its root is not TrustServiceStatusList)");
    return root;
}

} // namespace pdfsign::trusted_lists::detail
