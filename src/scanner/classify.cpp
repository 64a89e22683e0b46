#include "scanner/classify.h"

namespace koru {

Category classify_path(std::string_view) {
  return Category::other;
}

bool is_deploy_id(std::string_view) {
  return false;
}

}  // namespace koru
