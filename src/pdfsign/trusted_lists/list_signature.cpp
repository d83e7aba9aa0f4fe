// The list's XML signature. xmlsec does the canonicalisation and the
// cryptography; what it does not do is say *what* was signed, so the shape
// is checked here around it: one signature, the root's own child, whose one
// document reference covers the whole list under the enveloped transform.
// Only the root's Id and the Ids inside the signature (XAdES signed
// properties) are registered, so no reference can reach any other element,
// and the key comes from the pinned certificates, never from KeyInfo.
#include "pdfsign/trusted_lists/xml.h"

#include <libxml/valid.h>
#include <xmlsec/crypto.h>
#include <xmlsec/list.h>
#include <xmlsec/transforms.h>

#include <algorithm>
#include <set>

namespace pdfsign::trusted_lists::detail {

namespace {

const std::set<std::string>& allowed_reference_transforms() {
    // These are the enveloped transform and the six canonicalisations that enable_transforms turns
    // on. They are checked by URI on each Reference before xmlsec runs, and the set is built once,
    // on first use.
    static const std::set<std::string> uris = {
        "http://www.w3.org/2000/09/xmldsig#enveloped-signature",
        "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
        "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
        "http://www.w3.org/2006/12/xml-c14n11",
        "http://www.w3.org/2006/12/xml-c14n11#WithComments",
        "http://www.w3.org/2001/10/xml-exc-c14n#",
        "http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
    };
    return uris;
}

// Registers every Id of `node`'s subtree; false on a value met twice.
bool register_ids(xmlDoc* doc, xmlNode* node, std::set<std::string>& ids) {
    // The walk covers node and its following siblings and recurses into each one's children, so
    // passing signature->children covers everything inside the signature. Only an Id with no
    // namespace counts. A value already in ids, or one xmlAddID refuses, ends the walk with false.
    for (xmlNode* n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (xmlAttr* a = xmlHasNsProp(n, BAD_CAST "Id", nullptr)) {
            const std::string value = attribute(n, "Id");
            if (!ids.insert(value).second || !xmlAddID(nullptr, doc, BAD_CAST value.c_str(), a))
                return false;
        }
        if (!register_ids(doc, n->children, ids))
            return false;
    }
    return true;
}

// DigestMismatch means a reference failed its digest and ends the search at once. WrongKey means
// the signature value failed with this certificate, so the next candidate is tried. Failed leaves
// a message in problem and also moves on.
enum class Attempt { Verified, DigestMismatch, WrongKey, Failed };

void enable_transforms(xmlSecDSigCtx* ctx) {
    const xmlSecTransformId c14n[] = {xmlSecTransformInclC14NId,   xmlSecTransformInclC14NWithCommentsId,
                                      xmlSecTransformInclC14N11Id, xmlSecTransformInclC14N11WithCommentsId,
                                      xmlSecTransformExclC14NId,   xmlSecTransformExclC14NWithCommentsId};
    // SHA-1 and MD5 are left out on purpose.
    const xmlSecTransformId digests[] = {xmlSecTransformSha256Id, xmlSecTransformSha384Id, xmlSecTransformSha512Id};
    const xmlSecTransformId signatures[] = {xmlSecTransformRsaSha256Id,   xmlSecTransformRsaSha384Id,
                                            xmlSecTransformRsaSha512Id,   xmlSecTransformEcdsaSha256Id,
                                            xmlSecTransformEcdsaSha384Id, xmlSecTransformEcdsaSha512Id};
    // Canonicalisations serve both SignedInfo and references. Signature algorithms apply only to
    // SignedInfo, while digests and the enveloped transform apply only to references.
    for (auto id : c14n) {
        xmlSecDSigCtxEnableSignatureTransform(ctx, id);
        xmlSecDSigCtxEnableReferenceTransform(ctx, id);
    }
    for (auto id : signatures)
        xmlSecDSigCtxEnableSignatureTransform(ctx, id);
    for (auto id : digests)
        xmlSecDSigCtxEnableReferenceTransform(ctx, id);
    xmlSecDSigCtxEnableReferenceTransform(ctx, xmlSecTransformEnvelopedId);
    // Same-document references only: nothing is ever fetched.
    ctx->enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
    ctx->transformCtx.enabledUris = ctx->enabledReferenceUris;
    ctx->flags |= XMLSEC_DSIG_FLAGS_IGNORE_MANIFESTS;
}

Attempt try_key(xmlNode* signature, const std::string& der, const std::string& whole_uri, std::string& problem) {
    // The pinned DER certificate becomes the verification key. A certificate xmlsec cannot load is
    // a Failed attempt rather than an exception, so the remaining candidates are still tried.
    SecKeyPtr key(xmlSecOpenSSLAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(der.data()),
                                                static_cast<xmlSecSize>(der.size()), xmlSecKeyDataFormatCertDer,
                                                nullptr, nullptr, nullptr));
    if (!key) {
        problem = "a signer certificate cannot be read: " + take_xmlsec_error();
        return Attempt::Failed;
    }
    DSigCtxPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx)
        throw Error(ErrorKind::Other, "Out of memory while checking a trusted list");
    enable_transforms(ctx.get());
    // With the key set, xmlsec does not look at KeyInfo at all.
    ctx->signKey = key.release();
    // A negative return is a processing failure, not a mismatch, and its message comes from
    // take_xmlsec_error.
    if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0) {
        problem = take_xmlsec_error();
        return Attempt::Failed;
    }
    const xmlSecSize n = xmlSecPtrListGetSize(&ctx->signedInfoReferences);
    bool whole_enveloped = false;
    // Each reference's status is checked before the overall status, so a changed list is reported
    // as changed rather than as signed by the wrong key. A reference whose URI is empty or equals
    // whole_uri must also have run the enveloped transform.
    for (xmlSecSize i = 0; i < n; ++i) {
        auto* ref = static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&ctx->signedInfoReferences, i));
        if (!ref)
            continue;
        if (ref->status != xmlSecDSigStatusSucceeded)
            return Attempt::DigestMismatch;
        const std::string uri = ref->uri ? reinterpret_cast<const char*>(ref->uri) : "";
        if (uri == whole_uri || uri.empty())
            for (xmlSecTransformPtr t = ref->transformCtx.first; t; t = t->next)
                whole_enveloped = whole_enveloped || t->id == xmlSecTransformEnvelopedId;
    }
    // ctx->status is the outcome of checking the signature value with this key.
    if (ctx->status != xmlSecDSigStatusSucceeded)
        return Attempt::WrongKey;
    if (!whole_enveloped) {
        problem = "the signature's reference to the list has no enveloped transform";
        return Attempt::Failed;
    }
    return Attempt::Verified;
}

} // namespace

std::string verify_list_signature(xmlDoc* doc, xmlNode* root, const SignerPins& pins) {
    // Only direct ds:Signature children of the root count, and exactly one is accepted.
    const auto signatures = children(root, NS_DS, "Signature");
    if (signatures.empty())
        throw ListRefused(Refusal::Unsigned, "the list is not signed (no signature under its root element)");
    if (signatures.size() > 1)
        throw ListRefused(Refusal::SignatureShape, "the list carries more than one signature under its root element");
    xmlNode* signature = signatures.front();

    // Ids: the root's, and those inside the signature; nothing else can be referenced.
    std::set<std::string> ids;
    // root_id is "" when the root has no Id, and then only a Reference with an empty URI covers
    // the whole list. With Id "TSL", both "" and "#TSL" count as whole, so having both makes whole
    // 2 and the list is refused.
    const std::string root_id = attribute(root, "Id");
    if (xmlAttr* a = xmlHasNsProp(root, BAD_CAST "Id", nullptr)) {
        ids.insert(root_id);
        if (!xmlAddID(nullptr, doc, BAD_CAST root_id.c_str(), a))
            throw ListRefused(Refusal::SignatureShape, "the list's root Id cannot be registered");
    }
    std::set<std::string> signature_ids;
    // Ids inside the signature must be unique among themselves and must differ from the root's, so
    // each "#x" resolves to one element.
    if (!register_ids(doc, signature->children, signature_ids) ||
        std::any_of(signature_ids.begin(), signature_ids.end(), [&](const std::string& id) { return ids.count(id) > 0; }))
        throw ListRefused(Refusal::SignatureShape, "an Id occurs twice in the list's signature");

    xmlNode* signed_info = child(signature, NS_DS, "SignedInfo");
    if (!signed_info)
        throw ListRefused(Refusal::SignatureShape, "the list's signature has no SignedInfo");
    const std::string whole_uri = root_id.empty() ? std::string() : "#" + root_id;
    int whole = 0;
    // Every Reference needs a URI attribute and only allowed transforms. A whole-list reference
    // must carry the enveloped transform; any other reference must be "#" plus an Id registered
    // inside the signature.
    for (xmlNode* ref : children(signed_info, NS_DS, "Reference")) {
        if (!xmlHasNsProp(ref, BAD_CAST "URI", nullptr))
            throw ListRefused(Refusal::SignatureShape, "a reference of the list's signature names nothing (no URI)");
        const std::string uri = attribute(ref, "URI");
        bool enveloped = false;
        for (xmlNode* t : children(child(ref, NS_DS, "Transforms"), NS_DS, "Transform")) {
            const std::string algorithm = attribute(t, "Algorithm");
            if (!allowed_reference_transforms().count(algorithm))
                throw ListRefused(Refusal::SignatureShape,
                                  "the list's signature uses the transform " + algorithm + ", which is not accepted");
            enveloped = enveloped || algorithm == "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
        }
        if (uri.empty() || uri == whole_uri) {
            if (!enveloped)
                throw ListRefused(Refusal::SignatureShape, "the list's signature covers it without the enveloped transform");
            ++whole;
        } else if (uri.size() < 2 || uri[0] != '#' || !signature_ids.count(uri.substr(1))) {
            throw ListRefused(Refusal::SignatureShape,
                              "the list's signature signs \"" + uri + "\", not the whole list (a wrapped signature)");
        }
    }
    // Exactly one reference may cover the whole list.
    if (whole != 1)
        throw ListRefused(Refusal::SignatureShape, whole == 0 ? "the list's signature does not cover the whole list"
                                                              : "the list's signature covers the list more than once");

    // The signer: a pinned certificate, preferring one the signature names.
    std::set<std::string> fingerprints;
    // Pins are normalised to sha256_hex's form, uppercase hex without separators, so a pin written
    // "ab:cd:…" matches "ABCD…".
    for (const auto& f : pins.fingerprints)
        fingerprints.insert(normalise_fingerprint(f));
    std::vector<std::string> offered;
    if (xmlNode* key_info = child(signature, NS_DS, "KeyInfo"))
        for (xmlNode* data : children(key_info, NS_DS, "X509Data"))
            for (xmlNode* c : children(data, NS_DS, "X509Certificate"))
                if (std::string der = base64_decode(text(c)); !der.empty())
                    offered.push_back(std::move(der));
    // Certificates offered in KeyInfo come first, but only when they are pinned by fingerprint or
    // by DER. Every pinned certificate follows, each once. An offered certificate that is not
    // pinned is never tried.
    std::vector<std::string> candidates;
    for (const auto& der : offered)
        if (fingerprints.count(sha256_hex(der)) ||
            std::find(pins.certificates.begin(), pins.certificates.end(), der) != pins.certificates.end())
            candidates.push_back(der);
    for (const auto& der : pins.certificates)
        if (std::find(candidates.begin(), candidates.end(), der) == candidates.end())
            candidates.push_back(der);
    // named quotes the first offered certificate's fingerprint in refusal messages, whether or not
    // it is pinned.
    const std::string named = offered.empty() ? std::string() : " (it names the signer SHA-256 " + sha256_hex(offered.front()) + ")";
    if (candidates.empty())
        throw ListRefused(Refusal::SignerNotTrusted, "the list is not signed by a pinned certificate" + named);

    std::string problem;
    bool wrong_key = false;
    // The first candidate that verifies is returned as the signer. A DigestMismatch stops the loop
    // at once. After the loop, any WrongKey makes the refusal SignerNotTrusted; otherwise it is
    // SignatureInvalid, carrying the last Failed message.
    for (const auto& der : candidates) {
        switch (try_key(signature, der, whole_uri, problem)) {
        case Attempt::Verified:
            return der;
        case Attempt::DigestMismatch:
            throw ListRefused(Refusal::SignatureInvalid, "the list was changed after it was signed (its digest does not match)");
        case Attempt::WrongKey:
            wrong_key = true;
            break;
        case Attempt::Failed:
            break;
        }
    }
    if (wrong_key)
        throw ListRefused(Refusal::SignerNotTrusted, "the list's signature verifies with none of the " +
                                                         std::to_string(candidates.size()) +
                                                         " certificate(s) it must be signed by" + named);
    throw ListRefused(Refusal::SignatureInvalid, "the list's signature cannot be checked" +
                                                     (problem.empty() ? std::string() : ": " + problem));
}

} // namespace pdfsign::trusted_lists::detail
