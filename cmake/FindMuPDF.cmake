# Debian ships MuPDF as static archives only; they need their third-party
# libraries linked explicitly. FZ_ENABLE_ICC=0 matches Debian's build.
find_path(MUPDF_INCLUDE_DIR mupdf/fitz.h REQUIRED)
find_library(MUPDF_LIBRARY NAMES mupdf REQUIRED)
find_library(MUPDF_THIRD_LIBRARY NAMES mupdf-third)
pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET harfbuzz freetype2 libopenjp2 jbig2dec libjpeg zlib)
find_library(MUJS_LIBRARY NAMES mujs)
find_library(GUMBO_LIBRARY NAMES gumbo)

add_library(MuPDF::MuPDF INTERFACE IMPORTED)
set(_mupdf_libs ${MUPDF_LIBRARY})
if(MUPDF_THIRD_LIBRARY)
  list(APPEND _mupdf_libs ${MUPDF_THIRD_LIBRARY})
endif()
list(APPEND _mupdf_libs PkgConfig::MUPDF_DEPS)
foreach(_l MUJS_LIBRARY GUMBO_LIBRARY)
  if(${_l})
    list(APPEND _mupdf_libs ${${_l}})
  endif()
endforeach()
list(APPEND _mupdf_libs m)
set_target_properties(MuPDF::MuPDF PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${MUPDF_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS "FZ_ENABLE_ICC=0"
  INTERFACE_LINK_LIBRARIES "${_mupdf_libs}")
