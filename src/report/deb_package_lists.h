#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/layout.h"

namespace koru {

// How far the search for the active data deployment's dpkg file lists got.
enum class DebListsOutcome {
  base_missing,      // the deployment store is not a directory
  no_deploy_id,      // no usable deployment named in the store
  checkout_missing,  // the deployment has no checkout that can be opened
  info_missing,      // no dpkg info directory inside the checkout
  info_unreadable,   // the dpkg info directory could not be listed
  read,              // the file lists were read
};

// The apparent size of the files one package lists.
struct DebPackageSize {
  std::string name;
  std::uint64_t bytes = 0;
};

// What the dpkg file lists of the active data deployment say, as read from
// the disk: the facts the package section words, in no particular language.
struct DebPackageLists {
  DebListsOutcome outcome = DebListsOutcome::base_missing;
  std::string base;                      // the store searched, as UTF-8
  std::string deploy_id;                 // set from checkout_missing on
  std::string info_path;                 // set when read, as UTF-8
  std::vector<DebPackageSize> packages;  // one per package name, largest first, then by name
  std::uint64_t lists = 0;               // the file lists read
  std::uint64_t skipped_lists = 0;       // names ending in ".list" that are not regular files
  std::uint64_t missing_files = 0;
  std::uint64_t unreadable_files = 0;
};

// Finds the active data deployment under `base`, reads its dpkg file lists,
// and sums the listed files' apparent sizes per package. Problems become
// counters or the outcome.
DebPackageLists read_deb_package_lists(std::string_view base = kDataDeployDir);

}  // namespace koru
