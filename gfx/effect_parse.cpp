// The effect file parser: splits the text into common sections, techniques,
// passes and stages, with the line numbers the compiler messages need.
#include <string>
#include <string_view>

#include "gfx/effect.h"

namespace gfx {

namespace {

// Turns effect text into an EffectDescription in two phases and assembles stage source from the
// result. Lines are read in order: a directive moves the parser to a new section, pass or
// technique, and other lines are appended to the open section or, outside one, must be blank or a
// comment. Closing a pass or technique checks that it is complete. Only after the last line are
// stages taken from other passes filled in. The first error ends the parse. AssembleStage later
// uses the recorded line numbers to write its #line directives.
constexpr std::string_view kDirectiveMark = "//!";

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits a directive's text into whitespace-separated words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  // Each word is a view into the directive's own characters, so the words last only as long as the
  // parsed text. After the trim a non-empty rest starts with a non-blank, so every round removes
  // at least one character and the loop ends.
  while (true) {
    s = TrimLeft(s);
    if (s.empty()) break;
    std::size_t end = 0;
    while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
    words.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return words;
}

bool IsIdentifier(std::string_view s) {
  // Names are limited to 64 characters; an empty one is refused here, before s[0] is read.
  if (s.empty() || s.size() > 64) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Printable form of a word for messages: control bytes and long words would
// make unreadable errors out of fuzzed input.
std::string Quoted(std::string_view word) {
  std::string out = "\"";
  // A word of 45 characters comes out as its first 40 followed by "...". Bytes above 126 become
  // "?" whether char is signed or not, since as negative values they fail the first comparison.
  for (char c : word.substr(0, 40)) out += (c >= 32 && c < 127) ? c : '?';
  if (word.size() > 40) out += "...";
  return out + "\"";
}

// Holds the state of one parse and is used once, because Run moves the result out. The open
// technique, pass and section are tracked by three pointers, null when none is open.
class Parser {
 public:
  Parser(std::string_view text, std::string_view fileName) : text_(text) { result_.fileName = std::string(fileName); }

  core::Result<EffectDescription> Run() {
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < text_.size()) {
      std::size_t end = text_.find('\n', start);
      // A last line without a newline ends at the end of the text; start then becomes size + 1 and
      // the loop stops. A final newline adds no extra line: "a\n" counts as one.
      if (end == std::string_view::npos) end = text_.size();
      ++lineNumber;
      std::string_view line = text_.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!Line(line, lineNumber)) return core::Error{error_};
      start = end + 1;
    }
    if (!Finish(lineNumber)) return core::Error{error_};
    return std::move(result_);
  }

 private:
  // Returns false so that a caller can record the message and give up in one statement; the false
  // then travels up to Run, which turns error_ into the result.
  bool Fail(int line, const std::string& what) {
    error_ = result_.fileName + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  bool Line(std::string_view line, int number) {
    const std::string_view trimmed = TrimLeft(line);
    // Checked before the open section is looked at, so a directive ends a stage's text instead of
    // being stored in it as a GLSL comment.
    if (trimmed.starts_with(kDirectiveMark)) return Directive(trimmed.substr(kDirectiveMark.size()), number);
    if (Trim(trimmed).starts_with("#version")) {
      return Fail(number, "#version is supplied by the loader; remove it");
    }
    if (section_ == nullptr) {
      const std::string_view t = Trim(trimmed);
      if (t.empty() || t.starts_with("//")) return true;
      return Fail(number, current_ ? "GLSL outside a stage (expected //! vertex, geometry, fragment or compute)"
                                   : "GLSL outside a section (expected //! common or //! technique)");
    }
    // The line is stored with its indentation, and blank and comment lines are kept too, so line n
    // of the block is file line firstLine + n - 1. The newline added here also guarantees that a
    // following #line starts on a line of its own.
    section_->text.append(line);
    section_->text.push_back('\n');
    return true;
  }

  bool Directive(std::string_view rest, int number) {
    const std::vector<std::string_view> words = Words(rest);
    if (words.empty()) return Fail(number, "empty directive");
    const std::string_view keyword = words[0];
    // Every directive ends the open section, depth and blend included: GLSL after "//! depth off"
    // is refused until a stage or common directive opens a new section. It also drops the pointer
    // before the vectors below can grow and move the block.
    section_ = nullptr;

    if (keyword == "common") {
      if (words.size() != 1) return Fail(number, "common takes no arguments");
      // A common section ends the current technique, so a pass after it needs a new technique
      // directive first.
      if (!CloseTechnique()) return false;
      section_ = &result_.common.emplace_back(SourceBlock{"", number + 1});
      return true;
    }
    if (keyword == "technique") {
      if (words.size() != 2) return Fail(number, "technique needs exactly one name");
      if (!IsIdentifier(words[1])) return Fail(number, "technique name " + Quoted(words[1]) + " is not an identifier");
      // Closing comes before the duplicate search, so a fault in the technique just ended is
      // reported ahead of a clash with the new name.
      if (!CloseTechnique()) return false;
      for (const TechniqueDescription& t : result_.techniques) {
        if (t.name == words[1]) {
          return Fail(number, "technique " + t.name + " already defined at line " + std::to_string(t.line));
        }
      }
      technique_ = &result_.techniques.emplace_back();
      technique_->name = std::string(words[1]);
      technique_->line = number;
      current_ = nullptr;
      return true;
    }
    if (keyword == "pass") {
      if (technique_ == nullptr) return Fail(number, "pass outside a technique");
      if (words.size() != 2) return Fail(number, "pass needs exactly one name");
      if (!IsIdentifier(words[1])) return Fail(number, "pass name " + Quoted(words[1]) + " is not an identifier");
      // Checks the previous pass and clears current_ before emplace_back below may move the passes
      // it points into.
      if (!ClosePass()) return false;
      for (const PassDescription& p : technique_->passes) {
        if (p.name == words[1]) {
          return Fail(number, "pass " + p.name + " already defined in technique " + technique_->name + " at line " +
                                  std::to_string(p.line));
        }
      }
      current_ = &technique_->passes.emplace_back();
      current_->name = std::string(words[1]);
      current_->line = number;
      return true;
    }
    int stage = -1;
    if (keyword == "vertex") stage = static_cast<int>(Stage::kVertex);
    if (keyword == "geometry") stage = static_cast<int>(Stage::kGeometry);
    if (keyword == "fragment") stage = static_cast<int>(Stage::kFragment);
    if (keyword == "compute") stage = static_cast<int>(Stage::kCompute);
    if (stage >= 0) {
      if (current_ == nullptr) return Fail(number, std::string(keyword) + " stage outside a pass");
      const bool taken = words.size() > 1 && words[1] == "from";
      if (words.size() != 1 && !taken) {
        return Fail(number, std::string(keyword) + " takes no arguments but \"from TECHNIQUE.PASS\"");
      }
      std::optional<StageReference> named;
      if (taken) {
        // With any word count but three, dot is npos and the test below stops before it touches
        // words[2]. The split is at the first dot: "A.B.C" gives "A" and "B.C", and the second is
        // refused because an identifier has no dot.
        const std::size_t dot = words.size() == 3 ? words[2].find('.') : std::string_view::npos;
        if (dot == std::string_view::npos || !IsIdentifier(words[2].substr(0, dot)) ||
            !IsIdentifier(words[2].substr(dot + 1))) {
          return Fail(number, std::string(keyword) + " from needs one TECHNIQUE.PASS");
        }
        named = StageReference{std::string(words[2].substr(0, dot)), std::string(words[2].substr(dot + 1)), number};
      }
      std::optional<SourceBlock>& written = current_->stages[stage];
      std::optional<StageReference>& reference = current_->takenFrom[stage];
      if ((taken && reference) || (!taken && written)) {
        return Fail(number, std::string(keyword) + " stage given twice in pass " + current_->name);
      }
      // The same way given twice was refused above, so whichever is set here is the opposite way:
      // written when this directive takes the stage, reference when it writes it. That makes the
      // dereferences below valid.
      if (written || reference) {
        const StageReference& ref = taken ? *named : *reference;
        const int writtenLine = taken ? written->firstLine - 1 : number;
        return Fail(number, std::string(keyword) + " stage of pass " + current_->name +
                                " given both ways: written at line " + std::to_string(writtenLine) +
                                " and taken from " + ref.technique + "." + ref.pass + " at line " +
                                std::to_string(ref.line));
      }
      // No section is opened for a taken stage, so GLSL text after this directive is refused. The
      // block itself stays empty until ResolveTakenStages.
      if (taken) {
        reference = std::move(named);
        return true;
      }
      written = SourceBlock{"", number + 1};
      section_ = &*written;
      return true;
    }
    if (keyword == "depth" || keyword == "blend") {
      if (current_ == nullptr) return Fail(number, std::string(keyword) + " outside a pass");
      if (words.size() != 2) return Fail(number, std::string(keyword) + " needs exactly one mode");
      const std::string_view mode = words[1];
      if (keyword == "depth") {
        if (mode == "on")
          current_->depth = DepthMode::kOn;
        else if (mode == "lequal")
          current_->depth = DepthMode::kLessEqual;
        else if (mode == "always")
          current_->depth = DepthMode::kAlways;
        else if (mode == "off")
          current_->depth = DepthMode::kOff;
        else
          return Fail(number, "unknown depth mode " + Quoted(mode) + " (on, lequal, always, off)");
      } else {
        if (mode == "off")
          current_->blend = BlendMode::kOff;
        else if (mode == "alpha")
          current_->blend = BlendMode::kAlpha;
        else if (mode == "add")
          current_->blend = BlendMode::kAdd;
        else
          return Fail(number, "unknown blend mode " + Quoted(mode) + " (off, alpha, add)");
      }
      return true;
    }
    return Fail(number, "unknown directive " + Quoted(keyword));
  }

  bool ClosePass() {
    if (current_ == nullptr) return true;
    // A taken stage counts as given although its block is still empty, since references are
    // resolved only after the whole file is read.
    auto given = [this](Stage s) {
      return current_->stages[static_cast<int>(s)] || current_->takenFrom[static_cast<int>(s)];
    };
    if (given(Stage::kCompute)) {
      if (given(Stage::kVertex) || given(Stage::kGeometry) || given(Stage::kFragment)) {
        return Fail(current_->line, "pass " + current_->name + " has a compute stage and other stages");
      }
      current_ = nullptr;
      return true;
    }
    if (!given(Stage::kVertex)) {
      return Fail(current_->line, "pass " + current_->name + " has no vertex stage");
    }
    if (!given(Stage::kFragment)) {
      return Fail(current_->line, "pass " + current_->name + " has no fragment stage");
    }
    current_ = nullptr;
    return true;
  }

  bool CloseTechnique() {
    // The pass is closed first, while the technique that holds it is still open; after this,
    // neither pointer refers into result_.
    if (!ClosePass()) return false;
    if (technique_ != nullptr && technique_->passes.empty()) {
      return Fail(technique_->line, "technique " + technique_->name + " has no passes");
    }
    technique_ = nullptr;
    return true;
  }

  bool Finish(int lastLine) {
    if (!CloseTechnique()) return false;
    if (result_.techniques.empty()) return Fail(lastLine > 0 ? lastLine : 1, "no technique in the effect");
    return ResolveTakenStages();
  }

  // Gives every taken stage the block of the pass that writes it, once the
  // whole file is read, so that a pass may name one further down.
  bool ResolveTakenStages() {
    for (TechniqueDescription& technique : result_.techniques) {
      for (PassDescription& pass : technique.passes) {
        for (int s = 0; s < kStageCount; ++s) {
          if (!pass.takenFrom[s]) continue;
          const StageReference& ref = *pass.takenFrom[s];
          const std::string what =
              std::string(StageName(static_cast<Stage>(s))) + " from " + ref.technique + "." + ref.pass + ": ";
          const PassDescription* source = FindPass(ref.technique, ref.pass);
          // The source may be null because either name is unknown; testing the technique first
          // picks the message that fits.
          if (FindTechnique(ref.technique) == nullptr) return Fail(ref.line, what + "no technique " + ref.technique);
          if (source == nullptr) {
            return Fail(ref.line, what + "technique " + ref.technique + " has no pass " + ref.pass);
          }
          // Tested before the block, because a source handled earlier in this loop already has its
          // taken block filled in. Checking takenFrom refuses the chain whatever the order of the
          // passes, and also refuses a pass that names itself.
          if (source->takenFrom[s]) {
            const StageReference& further = *source->takenFrom[s];
            return Fail(ref.line, what + "that pass takes the stage from " + further.technique + "." + further.pass +
                                      " in turn; name the pass that writes it");
          }
          if (!source->stages[s]) {
            return Fail(ref.line, what + "that pass has no " + StageName(static_cast<Stage>(s)) + " stage");
          }
          // Copies the text together with its firstLine, so compiler messages point to the lines
          // where the stage is written. takenFrom stays set, which the chain test above relies on
          // for later passes.
          pass.stages[s] = source->stages[s];
        }
      }
    }
    return true;
  }

  const TechniqueDescription* FindTechnique(const std::string& name) const {
    for (const TechniqueDescription& t : result_.techniques) {
      if (t.name == name) return &t;
    }
    return nullptr;
  }

  const PassDescription* FindPass(const std::string& technique, const std::string& pass) const {
    const TechniqueDescription* t = FindTechnique(technique);
    if (t == nullptr) return nullptr;
    for (const PassDescription& p : t->passes) {
      if (p.name == pass) return &p;
    }
    return nullptr;
  }

  std::string_view text_;
  EffectDescription result_;
  std::string error_;
  // Pointers into result_: vectors only grow at their back, and a pointer is
  // dropped before the vector it points into grows.
  TechniqueDescription* technique_ = nullptr;
  PassDescription* current_ = nullptr;
  // Points into result_.common or into a stage of the current pass; null means that only blank and
  // comment lines are accepted.
  SourceBlock* section_ = nullptr;
};

}  // namespace

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kVertex: return "vertex";
    case Stage::kGeometry: return "geometry";
    case Stage::kFragment: return "fragment";
    case Stage::kCompute: return "compute";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "?";
}

core::Result<EffectDescription> ParseEffect(std::string_view text, std::string_view fileName) {
  // The parser keeps only a view of the text and lives for this one call; the description owns
  // copies of its strings, so the text may go away afterwards.
  return Parser(text, fileName).Run();
}

std::string AssembleStage(const EffectDescription& effect, const PassDescription& pass, Stage stage) {
  const std::optional<SourceBlock>& block = pass.stages[static_cast<int>(stage)];
  std::string source = "#version 450 core\n";
  for (const SourceBlock& common : effect.common) {
    source += "#line " + std::to_string(common.firstLine) + "\n" + common.text;
  }
  // For a stage the pass does not have, the source ends after the common sections; it is never an
  // empty string.
  if (block) source += "#line " + std::to_string(block->firstLine) + "\n" + block->text;
  return source;
}

}  // namespace gfx
