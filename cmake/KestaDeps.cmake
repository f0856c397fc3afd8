# System libraries shared by several targets, found once.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# SHA-256, random bytes and the wiping of secrets
find_package(OpenSSL REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(HWY REQUIRED IMPORTED_TARGET libhwy)
find_package(TBB REQUIRED)
# Raster codecs behind the generic decoder
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
# the quick deflate of the tiles the viewer shows at 100 %
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(GIF REQUIRED)
# FFmpeg's own JPEG decoder: the fallback that shares no code with libjpeg
pkg_check_modules(FFJPEG REQUIRED IMPORTED_TARGET libavcodec libswscale libavutil)
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
# The system image engines of the platform layer, and lcms2 for colour conversion
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
# libraw's pkg-config file hands every consumer -fopenmp (which clang cannot link); the library
# brings its own libgomp, so it is taken without it.
find_library(LIBRAW_R_LIBRARY raw_r REQUIRED)
find_path(LIBRAW_INCLUDE_DIR libraw/libraw.h REQUIRED)
add_library(LibRaw::raw_r UNKNOWN IMPORTED)
set_target_properties(LibRaw::raw_r PROPERTIES IMPORTED_LOCATION ${LIBRAW_R_LIBRARY}
                                               INTERFACE_INCLUDE_DIRECTORIES ${LIBRAW_INCLUDE_DIR})
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
# Serve mode's loopback HTTP server: Debian builds cpp-httplib as a library, and its pkg-config file
# carries the feature defines the header must be compiled with.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The embedded web interface is stored as Brotli streams.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
