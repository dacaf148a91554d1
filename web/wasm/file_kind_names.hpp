// The page's names of the kinds of file that the intake tells apart, for both
// of the page's WebAssembly modules.
#pragma once

#include "intake/file_kind.hpp"

namespace brevanta::web {

inline const char* file_kind_name(file_kind kind) {
  switch (kind) {
    case file_kind::rom:
      return "rom";
    case file_kind::zip:
      return "zip";
    case file_kind::seven_zip:
      return "7z";
    case file_kind::gzip:
      return "gzip";
    case file_kind::seven_zip_volume:
      return "7z-volume";
    case file_kind::zip_volume:
      return "zip-volume";
    case file_kind::rar:
      return "rar";
    case file_kind::xz:
      return "xz";
    case file_kind::bzip2:
      return "bzip2";
    case file_kind::zstandard:
      return "zstandard";
    case file_kind::tar:
      return "tar";
    case file_kind::ips:
      return "ips";
    case file_kind::bps:
      return "bps";
    case file_kind::ups:
      return "ups";
    case file_kind::vcdiff:
      return "vcdiff";
  }
  return "";
}

}  // namespace brevanta::web
