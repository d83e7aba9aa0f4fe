/* The keychain on Linux: the Secret Service (gnome-keyring, KWallet, KeePassXC)
 * through libsecret's synchronous password API. */

#include "keychain_secret.h"

#include <libsecret/secret.h>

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
    if (error->domain == G_IO_ERROR)
        /* Remote errors the bus could not map come as G_IO_ERROR_DBUS_ERROR:
         * the service did answer. Everything else is the connection. */
        return error->code != G_IO_ERROR_DBUS_ERROR && error->code != G_IO_ERROR_CANCELLED;
    if (error->domain == G_DBUS_ERROR) {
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
        if (g_dbus_error_is_remote_error(error))
            g_dbus_error_strip_remote_error(error);
        *reason = g_strdup(error->message);
    }
    g_error_free(error);
    return status;
}

int quillora_secret_clear(const char *service, const char *account, char **reason) {
    GError *error = NULL;
    const gboolean removed = secret_password_clear_sync(&QUILLORA_SCHEMA, NULL, &error, "service", service,
                                                        "account", account, NULL);
    if (error != NULL)
        return status_from_error(error, reason);
    return removed ? QUILLORA_SECRET_OK : QUILLORA_SECRET_NOT_FOUND;
}

int quillora_secret_store(const char *service, const char *account, const char *label,
                          const char *password, char **reason) {
    GError *error = NULL;
    const gboolean stored =
        secret_password_store_sync(&QUILLORA_SCHEMA, SECRET_COLLECTION_DEFAULT, label, password, NULL,
                                   &error, "service", service, "account", account, NULL);
    if (error != NULL)
        return status_from_error(error, reason);
    /* FALSE without an error: a prompt (to unlock or create the default
     * collection) was dismissed. */
    return stored ? QUILLORA_SECRET_OK : QUILLORA_SECRET_REFUSED;
}

int quillora_secret_lookup(const char *service, const char *account, char **password,
                           char **reason) {
    GError *error = NULL;
    gchar *secret = secret_password_lookup_sync(&QUILLORA_SCHEMA, NULL, &error, "service", service,
                                                "account", account, NULL);
    if (error != NULL) {
        secret_password_free(secret);
        return status_from_error(error, reason);
    }
    if (secret == NULL)
        return QUILLORA_SECRET_NOT_FOUND;
    *password = secret;
    return QUILLORA_SECRET_OK;
}

void quillora_secret_free_password(char *password) { secret_password_free(password); }

void quillora_secret_free_reason(char *reason) { g_free(reason); }
