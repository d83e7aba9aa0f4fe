/* The keychain on Linux: the Secret Service (gnome-keyring, KWallet, KeePassXC)
 * through libsecret's synchronous password API.
 *
 * libsecret, and GIO and GObject behind it, are opened on the first call
 * only: most runs never touch the keychain (every command-line run), and
 * loading and binding them cost each process a good part of its start-up.
 * The types come from libsecret's headers, so a mismatch fails to compile as
 * it would with ordinary linking. A library that cannot be opened answers
 * as a Secret Service that cannot be reached. */

#include "keychain_secret.h"

#include <libsecret/secret.h>

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* What we call of libsecret and of GLib/GIO (found through libsecret, which
 * links them). */
static struct {
    __typeof__(&secret_password_clear_sync) password_clear_sync;
    __typeof__(&secret_password_store_sync) password_store_sync;
    __typeof__(&secret_password_lookup_sync) password_lookup_sync;
    __typeof__(&secret_password_free) password_free;
    __typeof__(&g_io_error_quark) io_error_quark;
    __typeof__(&g_dbus_error_quark) dbus_error_quark;
    __typeof__(&g_dbus_error_is_remote_error) dbus_error_is_remote_error;
    __typeof__(&g_dbus_error_strip_remote_error) dbus_error_strip_remote_error;
    __typeof__(&g_error_free) error_free;
} api;
/* Why the library is not usable (malloc'ed); NULL when it is. */
static char *load_failure;
static pthread_once_t load_once = PTHREAD_ONCE_INIT;

/* "prefix" followed by "what", in memory of its own (NULL when there is none). */
static char *joined(const char *prefix, const char *what) {
    char *text = malloc(strlen(prefix) + strlen(what) + 1);
    if (text != NULL) {
        strcpy(text, prefix);
        strcat(text, what);
    }
    return text;
}

static void *resolve(void *library, const char *name) {
    void *symbol = dlsym(library, name);
    if (symbol == NULL && load_failure == NULL)
        load_failure = joined("The libsecret found lacks ", name);
    return symbol;
}

/* Function pointers from dlsym's void*, which POSIX allows; copied, not
 * cast, so that no compiler warns of the pun. */
#define RESOLVE(slot, name)                                                                        \
    do {                                                                                           \
        void *symbol_ = resolve(library, name);                                                    \
        memcpy(&api.slot, &symbol_, sizeof symbol_);                                               \
    } while (0)

static void load_libsecret(void) {
    /* The soname, found in the system's library folders, as the linker
     * would have recorded it. The library stays loaded for the process:
     * libsecret keeps its bus connection. */
    void *library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        const char *why = dlerror();
        load_failure = joined("libsecret could not be loaded: ", why != NULL ? why : "libsecret-1.so.0");
        return;
    }
    RESOLVE(password_clear_sync, "secret_password_clear_sync");
    RESOLVE(password_store_sync, "secret_password_store_sync");
    RESOLVE(password_lookup_sync, "secret_password_lookup_sync");
    RESOLVE(password_free, "secret_password_free");
    RESOLVE(io_error_quark, "g_io_error_quark");
    RESOLVE(dbus_error_quark, "g_dbus_error_quark");
    RESOLVE(dbus_error_is_remote_error, "g_dbus_error_is_remote_error");
    RESOLVE(dbus_error_strip_remote_error, "g_dbus_error_strip_remote_error");
    RESOLVE(error_free, "g_error_free");
}

/* 1 when libsecret is usable; otherwise 0, with why in *reason. */
static int libsecret_ready(char **reason) {
    pthread_once(&load_once, load_libsecret);
    if (load_failure == NULL)
        return 1;
    if (reason != NULL)
        *reason = joined("", load_failure);
    return 0;
}

/* Items are found by their two attributes alone, so an item made by another
 * tool with the same service and account is the same item to us. */
static const SecretSchema QUILLORA_SCHEMA = {
    "app.quillora.CertificatePassword",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {NULL, 0},
    },
    0, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
};

/* Errors that mean the Secret Service could not be invoked at all, as
 * opposed to a service that answered "no": a bus we cannot connect to, a
 * name nobody owns and nobody can activate, a service that never replies. */
static int is_unreachable(const GError *error) {
    if (error->domain == api.io_error_quark())
        /* Remote errors the bus could not map come as G_IO_ERROR_DBUS_ERROR:
         * the service did answer. Everything else is the connection. */
        return error->code != G_IO_ERROR_DBUS_ERROR && error->code != G_IO_ERROR_CANCELLED;
    if (error->domain == api.dbus_error_quark()) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_IO_ERROR:
        case G_DBUS_ERROR_BAD_ADDRESS:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_ADDRESS_IN_USE:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_AUTH_FAILED:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_INTERFACE:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return 1;
        default:
            return 0;
        }
    }
    /* SECRET_ERROR and anything else: the service itself said no. */
    return 0;
}

/* Turns a failed call's GError into our status, hands its message on and
 * frees it. The message describes the transport, never the secret. */
static int status_from_error(GError *error, char **reason) {
    const int status = is_unreachable(error) ? QUILLORA_SECRET_UNREACHABLE : QUILLORA_SECRET_REFUSED;
    if (reason != NULL) {
        /* Remote errors carry "GDBus.Error:name: " in front of the text. */
        if (api.dbus_error_is_remote_error(error))
            api.dbus_error_strip_remote_error(error);
        *reason = joined("", error->message);
    }
    api.error_free(error);
    return status;
}

int quillora_secret_clear(const char *service, const char *account, char **reason) {
    if (!libsecret_ready(reason))
        return QUILLORA_SECRET_UNREACHABLE;
    GError *error = NULL;
    const gboolean removed = api.password_clear_sync(&QUILLORA_SCHEMA, NULL, &error, "service", service,
                                                     "account", account, NULL);
    if (error != NULL)
        return status_from_error(error, reason);
    return removed ? QUILLORA_SECRET_OK : QUILLORA_SECRET_NOT_FOUND;
}

int quillora_secret_store(const char *service, const char *account, const char *label,
                          const char *password, char **reason) {
    if (!libsecret_ready(reason))
        return QUILLORA_SECRET_UNREACHABLE;
    GError *error = NULL;
    const gboolean stored =
        api.password_store_sync(&QUILLORA_SCHEMA, SECRET_COLLECTION_DEFAULT, label, password, NULL,
                                &error, "service", service, "account", account, NULL);
    if (error != NULL)
        return status_from_error(error, reason);
    /* FALSE without an error: a prompt (to unlock or create the default
     * collection) was dismissed. */
    return stored ? QUILLORA_SECRET_OK : QUILLORA_SECRET_REFUSED;
}

int quillora_secret_lookup(const char *service, const char *account, char **password,
                           char **reason) {
    if (!libsecret_ready(reason))
        return QUILLORA_SECRET_UNREACHABLE;
    GError *error = NULL;
    gchar *secret = api.password_lookup_sync(&QUILLORA_SCHEMA, NULL, &error, "service", service,
                                             "account", account, NULL);
    if (error != NULL) {
        api.password_free(secret);
        return status_from_error(error, reason);
    }
    if (secret == NULL)
        return QUILLORA_SECRET_NOT_FOUND;
    *password = secret;
    return QUILLORA_SECRET_OK;
}

/* A password exists only once libsecret is loaded. */
void quillora_secret_free_password(char *password) {
    if (password != NULL)
        api.password_free(password);
}

/* Every reason is our own copy, made with malloc. */
void quillora_secret_free_reason(char *reason) { free(reason); }
