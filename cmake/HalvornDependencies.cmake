# Every outside library of the code base, found once here.
find_package(Threads REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets Concurrent Svg Multimedia WebEngineWidgets Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets)
find_package(Qt6Keychain REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
find_library(HTTP_PARSER_LIB http_parser REQUIRED)

qcoro_enable_coroutines()
set(CMAKE_AUTOMOC ON)
# The regular-expression engine of the model-service agent's tools: bounded matching on UTF-16.
pkg_check_modules(PCRE2_16 REQUIRED IMPORTED_TARGET libpcre2-16)
# QR codes: drawn for QR sign-in, read back from window grabs in its tests.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(ZXING REQUIRED IMPORTED_TARGET zxing)
# The HTML parser of the pages agents read.
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
# WebP pictures chosen as a chat background (Qt 6.4 ships no WebP image plug-in here).
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
# Markdown: the GitHub dialect parser under the chat text, the prose view and the editor preview.
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
