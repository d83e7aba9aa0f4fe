/* A PKCS#11 module with one token that holds one certificate, for the
 * states SoftHSM cannot show: a blocked PIN, the last try, a PIN pad.
 * FAKE_PKCS11_MODE picks the state:
 *   locked     the token reports CKF_USER_PIN_LOCKED
 *   final-try  every PIN is wrong; after a try the token reports the last try
 *   pinpad     CKF_PROTECTED_AUTHENTICATION_PATH; a login without a PIN is
 *              cancelled on the pad, one with a PIN is refused as bad arguments
 *   removed    the login finds the card gone
 * FAKE_PKCS11_CERT names the DER certificate it holds (CKA_ID 01). */
#include <p11-kit/pkcs11.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Holds the DER certificate loaded by C_Initialize. Only the first 8192 bytes of a longer file are
   read, and cert_len stays 0 when no file could be read. */
static unsigned char cert[8192];
static unsigned long cert_len;
/* find_active is set by C_FindObjectsInit and cleared by C_FindObjectsFinal. found is set once the
   certificate has been handed out, or when the template asked for another class; after that
   C_FindObjects returns nothing. */
static int find_active, found;
/* Set by any login that ends with a wrong PIN and cleared by C_Initialize. Only final-try mode
   reads it, in C_GetTokenInfo. */
static int tried;

/* Returns an empty string when the variable is unset, so each strcmp gets a string. An unset or
   unknown mode matches none of the states: the token shows no extra flags and every login fails as
   a wrong PIN. */
static const char* mode(void) {
    const char* m = getenv("FAKE_PKCS11_MODE");
    return m ? m : "";
}

/* PKCS#11 text fields are fixed-width and blank-padded, not NUL-terminated, so the whole field is
   blanked first and then at most n bytes are copied. Example: "Fake Card" in a 32-byte label gives
   9 characters followed by 23 blanks; longer text is cut at n. */
static void pad(unsigned char* dst, size_t n, const char* text) {
    memset(dst, ' ', n);
    memcpy(dst, text, strlen(text) < n ? strlen(text) : n);
}

/* Reloads the certificate on every initialisation. A missing variable or an unreadable file leaves
   cert_len at 0, and then searches find nothing. Clearing tried puts final-try mode back to its
   first-attempt state. */
static CK_RV fake_Initialize(CK_VOID_PTR args) {
    (void)args;
    const char* path = getenv("FAKE_PKCS11_CERT");
    FILE* f = path ? fopen(path, "rb") : NULL;
    cert_len = f ? (unsigned long)fread(cert, 1, sizeof cert, f) : 0;
    if (f)
        fclose(f);
    tried = 0;
    return CKR_OK;
}
static CK_RV fake_Finalize(CK_VOID_PTR r) { (void)r; return CKR_OK; }
static CK_RV fake_GetInfo(CK_INFO_PTR info) {
    memset(info, 0, sizeof *info);
    info->cryptokiVersion.major = 2;
    info->cryptokiVersion.minor = 40;
    pad(info->manufacturerID, sizeof info->manufacturerID, "Quillora tests");
    pad(info->libraryDescription, sizeof info->libraryDescription, "fake token");
    return CKR_OK;
}
/* There is one slot, ID 1, whatever present asks for. With list NULL only the count is written,
   which answers a size query; a list with room for fewer than one entry gets CKR_BUFFER_TOO_SMALL. */
static CK_RV fake_GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    (void)present;
    if (list) {
        if (*count < 1)
            return CKR_BUFFER_TOO_SMALL;
        list[0] = 1;
    }
    *count = 1;
    return CKR_OK;
}
static CK_RV fake_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    (void)slot;
    memset(info, 0, sizeof *info);
    pad(info->slotDescription, sizeof info->slotDescription, "fake reader");
    pad(info->manufacturerID, sizeof info->manufacturerID, "Quillora tests");
    info->flags = CKF_TOKEN_PRESENT | CKF_HW_SLOT;
    return CKR_OK;
}
static CK_RV fake_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    (void)slot;
    memset(info, 0, sizeof *info);
    pad(info->label, sizeof info->label, "Fake Card");
    pad(info->manufacturerID, sizeof info->manufacturerID, "Quillora tests");
    pad(info->model, sizeof info->model, "fake");
    pad(info->serialNumber, sizeof info->serialNumber, "FAKE0001");
    /* Every mode starts from an initialised token that needs a login, and the mode adds its own
       flag. In final-try mode the last-try flags appear only after a failed login has set tried,
       so the caller first sees a normal token. */
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
    if (strcmp(mode(), "locked") == 0)
        info->flags |= CKF_USER_PIN_LOCKED;
    if (strcmp(mode(), "final-try") == 0 && tried)
        info->flags |= CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW;
    if (strcmp(mode(), "pinpad") == 0)
        info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    info->ulMaxPinLen = 8;
    info->ulMinPinLen = 4;
    return CKR_OK;
}
/* Every session gets handle 1, and the other functions ignore the handle, so all sessions share
   the same state. */
static CK_RV fake_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                           CK_SESSION_HANDLE_PTR session) {
    (void)slot; (void)flags; (void)app; (void)notify;
    *session = 1;
    return CKR_OK;
}
static CK_RV fake_CloseSession(CK_SESSION_HANDLE s) { (void)s; return CKR_OK; }
static CK_RV fake_CloseAllSessions(CK_SLOT_ID slot) { (void)slot; return CKR_OK; }
static CK_RV fake_GetSessionInfo(CK_SESSION_HANDLE s, CK_SESSION_INFO_PTR info) {
    (void)s;
    memset(info, 0, sizeof *info);
    info->slotID = 1;
    info->flags = CKF_SERIAL_SESSION;
    return CKR_OK;
}
/* The mode checks come before tried is set, so locked, removed and pinpad never count a try. The
   PIN value is never compared: in pinpad mode only whether it is NULL matters, and in every other
   mode the login fails as CKR_PIN_INCORRECT. */
static CK_RV fake_Login(CK_SESSION_HANDLE s, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG len) {
    (void)s; (void)user; (void)len;
    if (strcmp(mode(), "locked") == 0)
        return CKR_PIN_LOCKED;
    if (strcmp(mode(), "removed") == 0)
        return CKR_DEVICE_REMOVED;
    if (strcmp(mode(), "pinpad") == 0)
        return pin ? CKR_ARGUMENTS_BAD : CKR_FUNCTION_CANCELED;
    tried = 1;
    return CKR_PIN_INCORRECT;
}
static CK_RV fake_Logout(CK_SESSION_HANDLE s) { (void)s; return CKR_OK; }
static CK_RV fake_FindObjectsInit(CK_SESSION_HANDLE s, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    (void)s;
    /* Starting a search clears found, so each new search can return the certificate again. */
    find_active = 1;
    found = 0;
    /* Only CKA_CLASS is examined. A template with no class, or with the certificate class, matches
       the one certificate whatever else it asks for, such as CKA_ID. */
    for (CK_ULONG i = 0; i < n; ++i)
        if (t[i].type == CKA_CLASS && *(CK_OBJECT_CLASS*)t[i].pValue != CKO_CERTIFICATE)
            found = 1; /* nothing else on this card */
    return CKR_OK;
}
static CK_RV fake_FindObjects(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR n) {
    (void)s;
    *n = 0;
    /* Returns handle 1 at most once per search: the first call sets found, so a second call yields
       zero objects, which ends a find loop. Nothing is returned outside a search, with max 0, or
       when no certificate was loaded. */
    if (find_active && !found && max > 0 && cert_len > 0) {
        objects[0] = 1;
        *n = 1;
    }
    found = 1;
    return CKR_OK;
}
static CK_RV fake_FindObjectsFinal(CK_SESSION_HANDLE s) { (void)s; find_active = 0; return CKR_OK; }
/* The object handle is ignored, so every handle reads as the certificate. Each attribute is
   handled on its own and the loop goes on after a failure. A NULL pValue gets only the length. A
   too-small buffer keeps its ulValueLen and sets CKR_BUFFER_TOO_SMALL. An unknown type gets
   CK_UNAVAILABLE_INFORMATION and sets CKR_ATTRIBUTE_TYPE_INVALID. Whichever error came last is
   returned. */
static CK_RV fake_GetAttributeValue(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    (void)s; (void)o;
    static const unsigned char id[] = {1};
    static const char label[] = "Fake signer";
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < n; ++i) {
        const void* v = NULL;
        CK_ULONG len = 0;
        /* The label's length leaves out the closing NUL: "Fake signer" has a sizeof of 12 and is
           reported as 11 bytes. */
        if (t[i].type == CKA_VALUE) { v = cert; len = cert_len; }
        else if (t[i].type == CKA_ID) { v = id; len = sizeof id; }
        else if (t[i].type == CKA_LABEL) { v = label; len = sizeof label - 1; }
        if (!v) {
            t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        if (t[i].pValue) {
            if (t[i].ulValueLen < len) { rv = CKR_BUFFER_TOO_SMALL; continue; }
            memcpy(t[i].pValue, v, len);
        }
        t[i].ulValueLen = len;
    }
    return rv;
}

/* Static storage, so every entry C_GetFunctionList does not assign stays NULL. */
static CK_FUNCTION_LIST functions;

/* The only non-static function. The caller reaches every other function through the table it
   returns; the table is refilled with the same values on each call. */
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    functions.version.major = 2;
    functions.version.minor = 40;
    functions.C_Initialize = fake_Initialize;
    functions.C_Finalize = fake_Finalize;
    functions.C_GetInfo = fake_GetInfo;
    functions.C_GetFunctionList = C_GetFunctionList;
    functions.C_GetSlotList = fake_GetSlotList;
    functions.C_GetSlotInfo = fake_GetSlotInfo;
    functions.C_GetTokenInfo = fake_GetTokenInfo;
    functions.C_OpenSession = fake_OpenSession;
    functions.C_CloseSession = fake_CloseSession;
    functions.C_CloseAllSessions = fake_CloseAllSessions;
    functions.C_GetSessionInfo = fake_GetSessionInfo;
    functions.C_Login = fake_Login;
    functions.C_Logout = fake_Logout;
    functions.C_FindObjectsInit = fake_FindObjectsInit;
    functions.C_FindObjects = fake_FindObjects;
    functions.C_FindObjectsFinal = fake_FindObjectsFinal;
    functions.C_GetAttributeValue = fake_GetAttributeValue;
    *list = &functions;
    return CKR_OK;
}
