// Bare-metal boot images and the fixed test image of --boot.
#pragma once
#include <string>

void write_boot_test_image(const std::string& path);
