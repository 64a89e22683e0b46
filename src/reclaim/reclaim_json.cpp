#include "reclaim/reclaim_json.h"

#include "model/json_writer.h"
#include "util/utf8.h"

namespace koru {

std::string render_reclaim_json(const ReclaimResult& result) {
  JsonWriter json(true);
  json.begin_object();
  json.key("units");
  json.begin_array();
  for (const ReclaimUnit& unit : result.units) {
    json.begin_object();
    json.key("kind");
    json.string_value(unit_kind_name(unit.kind));
    json.key("path");
    json.string_value(lossy_utf8(unit.path));
    json.key("in_use");
    json.bool_value(unit.in_use);
    json.key("backup");
    json.bool_value(unit.backup);
    json.key("files");
    json.unsigned_value(unit.files);
    json.key("referenced_physical");
    json.unsigned_value(unit.referenced.physical);
    json.key("referenced_logical");
    json.unsigned_value(unit.referenced.logical);
    json.key("exclusive_physical");
    json.unsigned_value(unit.exclusive.physical);
    json.key("exclusive_logical");
    json.unsigned_value(unit.exclusive.logical);
    json.end_object();
  }
  json.end_array();
  json.key("repository");
  if (result.repository) {
    json.begin_object();
    json.key("path");
    json.string_value(lossy_utf8(result.repository->path));
    json.key("files");
    json.unsigned_value(result.repository->files);
    json.end_object();
  } else {
    json.null_value();
  }
  json.end_object();
  std::string text = json.take();
  text += '\n';
  return text;
}

}  // namespace koru
