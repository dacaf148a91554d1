# 7-Zip's own C decoder for 7z archives, from Debian's `7zip` source package
# (its C/ folder; every file used here says it is public domain): the
# headers' reader, LZMA, LZMA2, the branch filters, Delta and the CRC-32.
# Found as the newest build-7zip/7zip-*/C, or given as
# -DBREVANTA_7ZIP_SOURCE_DIR; without it, no `seven_zip_decoder` target.
set(BREVANTA_7ZIP_SOURCE_DIR "" CACHE PATH
    "7-Zip's C sources, the C/ folder of Debian's `7zip` source package")
if(NOT BREVANTA_7ZIP_SOURCE_DIR)
  file(GLOB seven_zip_found LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/build-7zip/7zip-*/C)
  list(SORT seven_zip_found COMPARE NATURAL)
  if(seven_zip_found)
    list(POP_BACK seven_zip_found seven_zip_newest)
    set(BREVANTA_7ZIP_SOURCE_DIR "${seven_zip_newest}" CACHE PATH
        "7-Zip's C sources, the C/ folder of Debian's `7zip` source package" FORCE)
  endif()
endif()
if(EXISTS ${BREVANTA_7ZIP_SOURCE_DIR}/7zArcIn.c)
  enable_language(C)
  add_library(seven_zip_decoder STATIC EXCLUDE_FROM_ALL)
  foreach(file 7zArcIn.c 7zBuf.c 7zCrc.c 7zCrcOpt.c 7zDec.c 7zStream.c Bcj2.c Bra.c Bra86.c
          BraIA64.c CpuArch.c Delta.c Lzma2Dec.c LzmaDec.c)
    target_sources(seven_zip_decoder PRIVATE ${BREVANTA_7ZIP_SOURCE_DIR}/${file})
  endforeach()
  target_include_directories(seven_zip_decoder SYSTEM PUBLIC ${BREVANTA_7ZIP_SOURCE_DIR})
  # Its warnings are 7-Zip's own.
  target_compile_options(seven_zip_decoder PRIVATE -w)
endif()
