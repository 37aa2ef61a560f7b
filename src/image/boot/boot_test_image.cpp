#include "base/base.h"
#include "image/boot/boot.h"

// The fixed test image is not built yet.
void write_boot_test_image(const std::string& path) {
    die("veskc: --boot is not available yet");
}
