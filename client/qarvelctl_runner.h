// Runs the QarvelCtl program the way an operator's shell does and collects
// what it printed and its exit status. For the client's tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct ClientRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string ShellQuoted(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// `prefix` comes before the program in the shell command: variables, a `cd`,
// or a program that runs it as another user. Standard error goes through
// `errFile`.
inline ClientRun RunQarvelCtl(const std::vector<std::string>& args, const std::string& prefix,
                              const std::string& binary, const std::string& errFile) {
  std::string command = prefix + " " + ShellQuoted(binary);
  for (const std::string& arg : args) command += " " + ShellQuoted(arg);
  command += " 2>" + ShellQuoted(errFile);
  ClientRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errFile, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

// What the operator sees of an answer: all but its closing ESC.
inline std::string Shown(const std::string& answer) {
  return !answer.empty() && answer.back() == '\x1b' ? answer.substr(0, answer.size() - 1) : answer;
}
