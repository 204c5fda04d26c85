# The LZMA decoder of the LZMA SDK, as Debian's lzma-dev ships it in source form.
enable_language(C)
set(ROMAUDIT_LZMA_DIR /usr/include/lzma)
if(NOT EXISTS ${ROMAUDIT_LZMA_DIR}/LzmaDec.c)
  message(FATAL_ERROR "LzmaDec.c not found in ${ROMAUDIT_LZMA_DIR}: install the lzma-dev package")
endif()
add_library(romaudit_lzma STATIC ${ROMAUDIT_LZMA_DIR}/LzmaDec.c)
target_include_directories(romaudit_lzma SYSTEM PUBLIC ${ROMAUDIT_LZMA_DIR})
set_target_properties(romaudit_lzma PROPERTIES LINKER_LANGUAGE C)
