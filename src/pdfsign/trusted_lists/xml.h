// Inside the list reader only (list_reader.h): libxml2 and xmlsec owners,
// one-time library set-up, the hardened parser, and small tree readers.
#pragma once

#include "pdfsign/trusted_lists/trusted_list.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlsec/keys.h>
#include <xmlsec/xmldsig.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pdfsign::trusted_lists::detail {

template <typename T, void (*Free)(T*)> struct XmlDeleter {
    void operator()(T* p) const {
        if (p)
            Free(p);
    }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDeleter<xmlDoc, xmlFreeDoc>>;
using XmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, XmlDeleter<xmlParserCtxt, xmlFreeParserCtxt>>;
using DSigCtxPtr = std::unique_ptr<xmlSecDSigCtx, XmlDeleter<xmlSecDSigCtx, xmlSecDSigCtxDestroy>>;
using SecKeyPtr = std::unique_ptr<xmlSecKey, XmlDeleter<xmlSecKey, xmlSecKeyDestroy>>;

inline constexpr const char* NS_TSL = "http://uri.etsi.org/02231/v2#";
inline constexpr const char* NS_DS = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* NS_ECC = "http://uri.etsi.org/TrstSvc/SvcInfoExt/eSigDir-1999-93-EC-TrustedList/#";
inline constexpr const char* NS_TSLX = "http://uri.etsi.org/02231/v2/additionaltypes#";

/// libxml2 and xmlsec with its OpenSSL back end, set up once per process
/// whatever the thread. Throws Error when xmlsec cannot start.
void ensure_xmlsec();

/// The last message xmlsec reported on this thread, then forgotten.
std::string take_xmlsec_error();

/// Parses `bytes` without network, DTDs or entity substitution; refuses a
/// DOCTYPE at all, a file over MAX_LIST_BYTES, and undue depth. Throws
/// ListRefused.
XmlDocPtr parse_list(std::string_view bytes);

/// The root TrustServiceStatusList, or ListRefused(NotTrustedList).
xmlNode* list_root(xmlDoc* doc);

/// Whether `node` is an element `name` in namespace `ns`.
bool is(const xmlNode* node, const char* ns, const char* name);
/// The first child element `name` in `ns`; nullptr when none.
xmlNode* child(const xmlNode* node, const char* ns, const char* name);
/// Every child element `name` in `ns`.
std::vector<xmlNode*> children(const xmlNode* node, const char* ns, const char* name);
/// The node's text, trimmed.
std::string text(const xmlNode* node);
/// An attribute without namespace; empty when absent.
std::string attribute(const xmlNode* node, const char* name);

/// Base64 with any whitespace; empty when it is not base64.
std::string base64_decode(std::string_view text);

/// Checks the list's signature against `pins` (see read_trusted_list) and
/// returns the DER certificate whose key verified it. Throws ListRefused.
std::string verify_list_signature(xmlDoc* doc, xmlNode* root, const SignerPins& pins);

} // namespace pdfsign::trusted_lists::detail
