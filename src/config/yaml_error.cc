#include "config/yaml_error.h"

namespace backup_monitor {

std::string YamlError::Text() const {
  std::string text = "yaml: ";
  if (line != 0) text.append("line ").append(std::to_string(line)).append(": ");
  return text.append(problem);
}

}  // namespace backup_monitor
