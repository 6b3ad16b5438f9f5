#include "Interpreter.h"

#include <fstream>

#include "Evaluator.h"
#include "Parser.h"

namespace Zerithde {

using detail::Procedure;
using detail::Program;
using detail::Stmt;

Interpreter::Interpreter(Host& host, Limits limits) : mHost(host), mLimits(limits) {}

Interpreter::~Interpreter() = default;

bool Interpreter::hasProcedure(const std::string& name) const {
  return mProcedures.count(name) != 0;
}

std::weak_ptr<const Program> Interpreter::definingScript(const std::string& procedure) const {
  auto found = mProcedures.find(procedure);
  if (found == mProcedures.end()) return {};
  return found->second->program;
}

Outcome Interpreter::load(const std::string& source, const std::string& sourceName) {
  std::shared_ptr<const Program> program;
  Outcome parsed = parse(source, sourceName, true, program);
  if (!parsed.ok) return parsed;
  // Procedures become visible only when the whole start script has parsed, so a
  // faulty script never replaces a working definition halfway.
  auto previous = mProcedures;
  for (const auto& stmt : program->body) {
    if (stmt->kind != Stmt::PROC) continue;
    auto proc = std::make_shared<Procedure>();
    proc->program = program;
    proc->definition = stmt.get();
    mProcedures[stmt->name] = std::move(proc);
  }
  Outcome outcome =
      detail::Evaluator(mHost, mLimits, mProcedures, mGlobals).run(program->body, sourceName, true);
  // A start script that fails takes its definitions with it. Either way the tree outlives
  // this call only through procedures that still refer to it.
  if (!outcome.ok) mProcedures = std::move(previous);
  return outcome;
}

Outcome Interpreter::loadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {false, "cannot open " + path};
  std::string source;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    source.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (source.size() > mLimits.maxSourceBytes) return {false, path + " is too large"};
  }
  if (in.bad()) return {false, "cannot read " + path};
  const std::size_t slash = path.find_last_of('/');
  return load(source, slash == std::string::npos ? path : path.substr(slash + 1));
}

Outcome Interpreter::run(const std::string& source) {
  // Scripts tend to run again and again with the same text, and a parsed script never
  // changes, so the most recent ones are kept parsed.
  std::shared_ptr<const Program> program;
  auto cached = mParsed.find(source);
  if (cached != mParsed.end()) {
    program = cached->second;
  } else {
    Outcome parsed = parse(source, std::string(), false, program);
    if (!parsed.ok) return parsed;
    if (mParsed.size() >= kParsedScripts) mParsed.clear();
    mParsed[source] = program;
  }
  return detail::Evaluator(mHost, mLimits, mProcedures, mGlobals).run(program->body, "", false);
}

Outcome Interpreter::parse(const std::string& source, const std::string& sourceName, bool isStart,
                           std::shared_ptr<const Program>& out) const {
  if (source.size() > mLimits.maxSourceBytes) return {false, "script too large"};
  auto program = std::make_shared<Program>();
  program->sourceName = sourceName;
  detail::Parser parser(source, mLimits, isStart);
  if (!parser.parse(program->body))
    return {false, sourceName.empty() ? parser.error() : sourceName + " " + parser.error()};
  out = std::move(program);
  return Outcome();
}

}  // namespace Zerithde
