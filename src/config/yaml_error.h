// A fault in a configuration file's YAML as a value: libyaml's refusal of its encoding or syntax,
// or the composer's own (an alias to an unknown anchor, nesting too deep). backup-monitor-check
// reads the line and the problem from it to point at an unquoted * or @ (tools/quoting_hint.h);
// everything else shows its text.
#pragma once

#include <cstddef>
#include <string>

namespace backup_monitor {

struct YamlError {
  // The line the text names, as ComposeYaml works it out from libyaml's marks
  // (config/yaml_node.cc); 0 when it names none, as for a fault on the first line.
  size_t line = 0;
  // libyaml's own words ("did not find expected alphabetic or numeric character") or the
  // composer's ("unknown anchor 'a' referenced").
  std::string problem;

  // "yaml: line N: problem", or "yaml: problem" without a line: the error text of every YAML
  // fault, made only here.
  std::string Text() const;
};

}  // namespace backup_monitor
