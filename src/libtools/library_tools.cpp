#include "base/base.h"
#include "libtools/libtools.h"

// The image readers behind --lib-info and --lib-check are not built yet.
void lib_info(const std::string& image_path, const std::string& output_path) {
    die("veskc: --lib-info is not available yet");
}

void lib_check(const std::string& image_path, const std::vector<std::string>& libraries) {
    die("veskc: --lib-check is not available yet");
}
