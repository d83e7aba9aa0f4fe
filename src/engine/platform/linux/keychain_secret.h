/* The Secret Service backend's C interface. libsecret's own headers stay in
 * keychain_secret.c: Qt's `signals` macro breaks them, and nothing else
 * needs them. */
#ifndef QUILLORA_KEYCHAIN_SECRET_H
#define QUILLORA_KEYCHAIN_SECRET_H

#ifdef __cplusplus
extern "C" {
#endif

/* What a call came to. */
enum quillora_secret_status {
    QUILLORA_SECRET_OK = 0,
    QUILLORA_SECRET_NOT_FOUND = 1,   /* no item with that service and account */
    QUILLORA_SECRET_REFUSED = 2,     /* the Secret Service answered with an error */
    QUILLORA_SECRET_UNREACHABLE = 3  /* no session bus, or no Secret Service on it */
};

/* All strings are UTF-8. On any status but OK, *reason may receive a
 * one-line explanation (free it with quillora_secret_free_reason); it never
 * contains the password. */

/* Removes the item(s) with this service and account. */
int quillora_secret_clear(const char *service, const char *account, char **reason);

/* Stores the password in the default collection under this service, account
 * and label, replacing the secret and label of an item with the same
 * attributes. */
int quillora_secret_store(const char *service, const char *account, const char *label,
                          const char *password, char **reason);

/* On OK, *password receives the secret; free it with
 * quillora_secret_free_password, which wipes it. */
int quillora_secret_lookup(const char *service, const char *account, char **password,
                           char **reason);

void quillora_secret_free_password(char *password);
void quillora_secret_free_reason(char *reason);

#ifdef __cplusplus
}
#endif

#endif
