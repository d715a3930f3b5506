// Sanitizer defaults of the window's test programs, linked into them in the sanitize build only. The
// programs embed the web engine (Chromium inside libQt6WebEngineCore) and fontconfig, which are not
// ours and are not built with the sanitizers; what they do is kept out of the reports, and no more:
// - new_delete_type_mismatch: the engine frees some of its own objects through a smaller base class.
//   AddressSanitizer has no suppression by library for this check, so these programs go without it;
//   the libraries' tests keep it.
// - leaks whose allocation passed through the engine's or fontconfig's code: both keep caches and
//   threads until the process ends. A leak of ours, even of an engine class we made, is still reported.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}
