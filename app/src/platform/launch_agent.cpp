/*
 * Builds the text of a macOS LaunchAgent property list with a Label, one string per program
 * argument and RunAtLoad, plus the folder it belongs in.
 */
#include "platform/launch_agent.h"

namespace tavo::platform {
namespace {

// Escapes &, < and > so that any label or argument reads back unchanged as element text; quotes
// need no escape because no value sits in an attribute.
void append_xml_text(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
}

void append_string(std::string& out, std::string_view indent, std::string_view s) {
  out += indent;
  out += "<string>";
  append_xml_text(out, s);
  out += "</string>\n";
}

}  // namespace

std::string launch_agent_folder(std::string_view home) {
  return std::string(home) + "/Library/LaunchAgents";
}

std::string launch_agent_plist(std::string_view label, const std::vector<std::string>& program_arguments) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n";
  append_string(out, "\t", label);
  out += "\t<key>ProgramArguments</key>\n\t<array>\n";
  // Each argument is its own string element, in order, so no shell splits or reinterprets them.
  for (const auto& arg : program_arguments) append_string(out, "\t\t", arg);
  // RunAtLoad true has launchd start the program when it loads the agent.
  out += "\t</array>\n\t<key>RunAtLoad</key>\n\t<true/>\n</dict>\n</plist>\n";
  return out;
}

}  // namespace tavo::platform
