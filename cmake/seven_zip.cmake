# 7-Zip's own C decoder for 7z archives, vendored in third_party/7zip (its
# README says from where; every file says it is public domain): the headers'
# reader, LZMA, LZMA2, the branch filters and Delta. Its CRC-32 is zlib's
# (src/intake/seven_zip_crc.cpp), which the target's users link.
set(seven_zip_folder ${PROJECT_SOURCE_DIR}/third_party/7zip)
# The release, for the page's notice of what it embeds.
set(seven_zip_release "7-Zip 26.02 (Debian's source package 7zip 22.01+really26.02+dfsg)")
enable_language(C)
add_library(seven_zip_decoder STATIC)
foreach(file 7zArcIn.c 7zBuf.c 7zDec.c 7zStream.c Bcj2.c Bra.c Bra86.c BraIA64.c CpuArch.c
        Delta.c Lzma2Dec.c LzmaDec.c)
  target_sources(seven_zip_decoder PRIVATE ${seven_zip_folder}/${file})
endforeach()
target_include_directories(seven_zip_decoder SYSTEM PUBLIC ${seven_zip_folder})
# Its warnings are 7-Zip's own.
target_compile_options(seven_zip_decoder PRIVATE -w)
