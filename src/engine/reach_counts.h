// How often the program has reached the slow resources outside it that a
// start could touch: the settings file, the keychain and the PKCS#11
// modules. Counted process-wide, so that tests can check what a start
// reaches before its window shows, and how often.
#pragma once

namespace quillora {

enum class Reach {
    SettingsFile,  ///< a read of the settings file (load_settings, also inside save_settings)
    Keychain,      ///< a call to the keychain backend (store, look-up or removal)
    Pkcs11Modules, ///< a listing of the identities on PKCS#11 modules, or a module's trial load
};

/// Counts one use of `what`. Thread-safe.
void count_reach(Reach what);

/// Uses of `what` so far in this process. Thread-safe.
long reach_count(Reach what);

} // namespace quillora
