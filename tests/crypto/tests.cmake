# Differential check of the crypto intrinsics against Python's integers,
# OpenSSL's AES-ECB and the cryptography package's AES-GCM.
add_test(NAME crypto/differential
         COMMAND ${VESK_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/crypto/crypto_diff.py --veskc $<TARGET_FILE:veskc>)
set_tests_properties(crypto/differential PROPERTIES TIMEOUT 900)
