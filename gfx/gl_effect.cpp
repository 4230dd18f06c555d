// Effects on GL programs: one program per pass, variable values kept by the
// effect and uploaded to whichever program a pass applies, since GL uniforms
// belong to a program and the compiler drops the ones a stage does not use.
#include <epoxy/gl.h>

#include <cassert>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

#include "gfx/device.h"
#include "gfx/effect.h"
#include "gfx/gl_access.h"

namespace gfx {

namespace {

// Each technique pass of an effect description becomes a linked GL program, and active uniforms
// are tied by name to value slots that all the programs share. Loading parses the text and hands
// it to the build step, which compiles, links and then introspects each pass. Callers look a
// variable up once, store values in its slot without touching GL, and then apply a pass, which
// sets the program, depth and blend state and uploads the slots that program uses. A value stored
// after a pass was applied reaches GL only at the next apply. Building, applying and destroying an
// effect need its GL context current.
enum class ValueKind { kUnset, kFloats, kTexture };

// One slot shared by all programs. The kind decides which of the other two members counts; setting
// one leaves the other stale, so check the kind before reading.
struct Value {
  ValueKind kind = ValueKind::kUnset;
  std::array<float, 4> floats{};
  const Texture* texture = nullptr;
};

// One active uniform (or one element of an array uniform) of a program.
struct Binding {
  GLint location = -1;
  GLenum type = 0;
  // Index into Impl::values. An index stays right when that vector grows, where a pointer would
  // dangle.
  int variable = -1;
  GLint unit = -1;   // samplers only
  GLint image = -1;  // images only
};

// Holds a GL name without owning it: Impl's destructor deletes the program, so copying or moving a
// Program inside its vector frees nothing.
struct Program {
  GLuint name = 0;
  std::vector<Binding> bindings;
  DepthMode depth = DepthMode::kOn;
  BlendMode blend = BlendMode::kOff;
};

// A sampler type must be listed here to get a texture unit in Introspect and a texture in
// ApplyPass.
bool IsSampler(GLenum type) {
  switch (type) {
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_2D_RECT:
    case GL_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_SAMPLER_BUFFER: return true;
    default: return false;
  }
}

bool IsImage(GLenum type) {
  switch (type) {
    case GL_IMAGE_2D:
    case GL_INT_IMAGE_2D:
    case GL_UNSIGNED_INT_IMAGE_2D: return true;
    default: return false;
  }
}

// Zero means the type is no float scalar or vector, which sends ApplyPass to its bool and int
// case.
int FloatComponents(GLenum type) {
  switch (type) {
    case GL_FLOAT: return 1;
    case GL_FLOAT_VEC2: return 2;
    case GL_FLOAT_VEC3: return 3;
    case GL_FLOAT_VEC4: return 4;
    default: return 0;
  }
}

// Rewrites the driver's "0:12(5): error ..." (Mesa) or "0(12) : error ..."
// prefixes as "FILE:12(5): error ...". The #line directives already made the
// numbers the effect file's own.
std::string MapLog(const std::string& log, const std::string& fileName) {
  std::istringstream in(log);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    std::size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    // The digits before i are the source string number, which the file name replaces. A digit must
    // follow the separator, so a line such as "3: note" passes through unchanged.
    if (i > 0 && i + 1 < line.size() && (line[i] == ':' || line[i] == '(') &&
        std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
      std::size_t j = i + 1;
      while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
      std::string number = line.substr(i + 1, j - i - 1);
      // For "0(12) : error" j stops at the closing bracket, which is skipped to give "FILE:12 :
      // error". For "0:12(5): error" j stops at the opening bracket, so the column is kept.
      if (line[i] == '(' && j < line.size() && line[j] == ')') ++j;
      line = fileName + ":" + number + line.substr(j);
    }
    out += "  " + line + "\n";
  }
  return out;
}

std::string ShaderLog(GLuint shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // GL's length counts the terminating null and is 0 when there is no log; at least one zeroed
  // byte keeps the strlen below within the buffer.
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetShaderInfoLog(shader, length, nullptr, log.data());
  log.resize(std::strlen(log.c_str()));
  return log;
}

std::string ProgramLog(GLuint program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  glGetProgramInfoLog(program, length, nullptr, log.data());
  log.resize(std::strlen(log.c_str()));
  return log;
}

// Indexed by the same number that Build casts to Stage, so the order here must follow that enum.
constexpr GLenum kShaderTypes[kStageCount] = {GL_VERTEX_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER,
                                              GL_COMPUTE_SHADER};

}  // namespace

struct Effect::Impl {
  std::string fileName;
  std::vector<std::string> techniqueNames;
  std::vector<std::vector<Program>> techniques;
  std::unordered_map<std::string, int> variableIndex;
  std::vector<Value> values;

  // Also cleans up after a failed Build: returning an error drops the Impl, and with it the
  // programs made so far.
  ~Impl() {
    for (auto& passes : techniques) {
      for (Program& p : passes) {
        if (p.name != 0) glDeleteProgram(p.name);
      }
    }
  }

  // Returns the slot for a name, adding an unset one on first use. The map and the vector grow
  // together, so the vector's size is the next free index. Uniforms with the same name in
  // different programs get the same slot, which is how one set reaches every pass. Adding a slot
  // may move the values, so hold no reference to one across this call.
  int VariableFor(const std::string& key) {
    auto [it, inserted] = variableIndex.try_emplace(key, static_cast<int>(values.size()));
    if (inserted) values.emplace_back();
    return it->second;
  }

  // Lists the program's active uniforms outside blocks, one binding per
  // array element, and gives each sampler its own texture unit and each
  // image its own image unit.
  void Introspect(Program& program) {
    GLint count = 0;
    glGetProgramInterfaceiv(program.name, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    // Numbering restarts for each program because ApplyPass rebinds every unit the program uses. A
    // plain sampler followed by an array of three gets unit 0, then 1, 2 and 3.
    GLint nextUnit = 0;
    GLint nextImage = 0;
    for (GLint i = 0; i < count; ++i) {
      const GLenum props[] = {GL_TYPE, GL_ARRAY_SIZE, GL_LOCATION, GL_BLOCK_INDEX, GL_NAME_LENGTH};
      GLint v[5] = {};
      glGetProgramResourceiv(program.name, GL_UNIFORM, static_cast<GLuint>(i), 5, props, 5, nullptr, v);
      // Block members have no location and a block index other than -1; their data comes from
      // buffers, not from these slots.
      if (v[2] < 0 || v[3] != -1) continue;
      std::string name(static_cast<std::size_t>(std::max(v[4], 1)), '\0');
      glGetProgramResourceName(program.name, GL_UNIFORM, static_cast<GLuint>(i), v[4], nullptr, name.data());
      name.resize(std::strlen(name.c_str()));
      if (name.starts_with("gl_")) continue;
      const GLenum type = static_cast<GLenum>(v[0]);
      // GL lists an array of basic type once, under its first element: "weights[0]" with size 3
      // becomes the keys "weights[0]", "weights[1]" and "weights[2]".
      const bool isArray = name.ends_with("[0]");
      const std::string base = isArray ? name.substr(0, name.size() - 3) : name;
      const int elements = isArray ? std::max(v[1], 1) : 1;
      for (int e = 0; e < elements; ++e) {
        const std::string key = isArray ? base + "[" + std::to_string(e) + "]" : base;
        Binding binding;
        binding.type = type;
        binding.location = glGetProgramResourceLocation(program.name, GL_UNIFORM, key.c_str());
        // Skipped before VariableFor, so an element without a location takes no slot.
        if (binding.location < 0) continue;
        binding.variable = VariableFor(key);
        if (IsSampler(type)) {
          binding.unit = nextUnit++;
          // The unit number is stored in the program and stays there, so ApplyPass has only to
          // bind textures to units.
          glProgramUniform1i(program.name, binding.location, binding.unit);
        } else if (IsImage(type)) {
          binding.image = nextImage++;
          glProgramUniform1i(program.name, binding.location, binding.image);
        }
        program.bindings.push_back(binding);
      }
    }
  }
};

Effect::Effect(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Effect::Effect(Effect&&) noexcept = default;
Effect& Effect::operator=(Effect&&) noexcept = default;
// The special members are defined here because unique_ptr needs the complete Impl to destroy it.
Effect::~Effect() = default;

core::Result<Effect> Effect::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Error{path + ": cannot open: " + std::strerror(errno)};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return core::Error{path + ": cannot read: " + std::strerror(errno)};
  core::Result<EffectDescription> description = ParseEffect(text.str(), path);
  if (!description) return core::Error{description.error()};
  return Build(description.value());
}

// Stops at the first stage or pass that fails and returns its log; no partly built effect gets
// out.
core::Result<Effect> Effect::Build(const EffectDescription& description) {
  auto impl = std::make_unique<Impl>();
  impl->fileName = description.fileName;
  for (const TechniqueDescription& technique : description.techniques) {
    impl->techniqueNames.push_back(technique.name);
    std::vector<Program>& passes = impl->techniques.emplace_back();
    for (const PassDescription& pass : technique.passes) {
      const std::string where = description.fileName + ": technique " + technique.name + ", pass " + pass.name;
      // The program joins the Impl before its GL name exists, so each error return below leaves it
      // to the destructor. The reference holds because this vector does not grow again until the
      // next pass.
      Program& program = passes.emplace_back();
      program.depth = pass.depth;
      program.blend = pass.blend;
      program.name = glCreateProgram();
      std::vector<GLuint> shaders;
      for (int s = 0; s < kStageCount; ++s) {
        if (!pass.stages[s]) continue;
        const std::string source = AssembleStage(description, pass, static_cast<Stage>(s));
        const GLuint shader = glCreateShader(kShaderTypes[s]);
        const char* text = source.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint compiled = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (!compiled) {
          const std::string log = ShaderLog(shader);
          // The failed shader is not in the list yet, so it is deleted apart from the earlier
          // ones. Those are still attached, and GL frees them once the program is deleted.
          glDeleteShader(shader);
          for (GLuint sh : shaders) glDeleteShader(sh);
          const std::optional<StageReference>& from = pass.takenFrom[s];
          const std::string taken = from ? " (taken from " + from->technique + "." + from->pass + ")" : "";
          return core::Error{where + ", " + StageName(static_cast<Stage>(s)) + " stage" + taken +
                             ": compile failed:\n" + MapLog(log, description.fileName)};
        }
        glAttachShader(program.name, shader);
        shaders.push_back(shader);
      }
      glLinkProgram(program.name);
      // A linked program keeps its own executable, so the shaders can go. Doing this before the
      // status check covers a failed link too.
      for (GLuint sh : shaders) {
        glDetachShader(program.name, sh);
        glDeleteShader(sh);
      }
      GLint linked = GL_FALSE;
      glGetProgramiv(program.name, GL_LINK_STATUS, &linked);
      if (!linked) {
        return core::Error{where + ": link failed:\n" + MapLog(ProgramLog(program.name), description.fileName)};
      }
      // Needs a successful link, since locations exist only after it.
      impl->Introspect(program);
    }
  }
  return Effect(std::move(impl));
}

const std::string& Effect::fileName() const { return impl_->fileName; }

// If two techniques share a name, the first one is found.
std::optional<Technique> Effect::FindTechnique(std::string_view name) const {
  for (std::size_t i = 0; i < impl_->techniqueNames.size(); ++i) {
    if (impl_->techniqueNames[i] == name) return Technique{static_cast<int>(i)};
  }
  return std::nullopt;
}

int Effect::PassCount(Technique technique) const {
  assert(technique.index >= 0 && technique.index < static_cast<int>(impl_->techniques.size()));
  return static_cast<int>(impl_->techniques[technique.index].size());
}

// Never fails: an unknown name gets a slot that no program reads, so setting it has no effect. An
// array element needs the overload below, because "weights" and "weights[0]" are different slots.
Variable Effect::FindVariable(std::string_view name) { return Variable{impl_->VariableFor(std::string(name))}; }

Variable Effect::FindVariable(std::string_view name, int element) {
  assert(element >= 0);
  return Variable{impl_->VariableFor(std::string(name) + "[" + std::to_string(element) + "]")};
}

void Effect::SetFloat(Variable variable, float value) { SetVector(variable, std::span<const float>(&value, 1)); }

// Missing components become zero: {1, 2} is stored as {1, 2, 0, 0}. The uniform's type, not the
// count given here, decides how many are uploaded. The clamp to four still protects the array when
// asserts are compiled out.
void Effect::SetVector(Variable variable, std::span<const float> values) {
  assert(variable.index >= 0 && variable.index < static_cast<int>(impl_->values.size()));
  assert(!values.empty() && values.size() <= 4);
  Value& v = impl_->values[variable.index];
  v.kind = ValueKind::kFloats;
  v.floats = {};
  std::copy_n(values.begin(), std::min<std::size_t>(values.size(), 4), v.floats.begin());
}

void Effect::SetBool(Variable variable, bool value) { SetFloat(variable, value ? 1.0f : 0.0f); }

// Keeps only the pointer, so the texture must outlive every later ApplyPass that uses this slot,
// or be replaced first. Null is allowed and binds nothing.
void Effect::SetTexture(Variable variable, const Texture* texture) {
  assert(variable.index >= 0 && variable.index < static_cast<int>(impl_->values.size()));
  Value& v = impl_->values[variable.index];
  v.kind = ValueKind::kTexture;
  v.texture = texture;
}

void Effect::ApplyPass(Technique technique, int pass) {
  assert(technique.index >= 0 && technique.index < static_cast<int>(impl_->techniques.size()));
  assert(pass >= 0 && pass < PassCount(technique));
  const Program& program = impl_->techniques[technique.index][pass];
  glUseProgram(program.name);

  // Each case sets everything it relies on, so nothing leaks in from the pass before.
  switch (program.depth) {
    case DepthMode::kOn:
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LESS);
      glDepthMask(GL_TRUE);
      break;
    case DepthMode::kLessEqual:
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LEQUAL);
      glDepthMask(GL_TRUE);
      break;
    case DepthMode::kAlways:
      // The test stays enabled because GL writes no depth while it is disabled.
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_ALWAYS);
      glDepthMask(GL_TRUE);
      break;
    case DepthMode::kOff:
      glDisable(GL_DEPTH_TEST);
      // The mask also governs glClear, so a depth clear after such a pass does nothing until the
      // mask is turned on again.
      glDepthMask(GL_FALSE);
      break;
  }
  switch (program.blend) {
    case BlendMode::kOff: glDisable(GL_BLEND); break;
    case BlendMode::kAlpha:
      glEnable(GL_BLEND);
      // Expects colour not multiplied by alpha: at alpha 0.25 the result is a quarter source and
      // three quarters destination.
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case BlendMode::kAdd:
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE);
      break;
  }

  for (const Binding& b : program.bindings) {
    const Value& v = impl_->values[b.variable];
    if (b.unit >= 0) {
      const Texture* texture = v.kind == ValueKind::kTexture ? v.texture : nullptr;
      // Binding 0 clears the unit, so a missing or invalid texture does not leave the previous
      // pass's texture to be sampled.
      glBindTextureUnit(static_cast<GLuint>(b.unit),
                        texture && texture->valid() ? detail::GlAccess::Name(*texture) : 0);
      continue;
    }
    if (b.image >= 0) {
      const Texture* texture = v.kind == ValueKind::kTexture ? v.texture : nullptr;
      if (texture && texture->valid()) {
        glBindImageTexture(static_cast<GLuint>(b.image), detail::GlAccess::Name(*texture), 0, GL_FALSE, 0,
                           GL_READ_WRITE, detail::GlAccess::InternalFormat(*texture));
      } else {
        // GL wants a legal image format even when texture 0 unbinds the unit; with no texture
        // there is none to take it from.
        glBindImageTexture(static_cast<GLuint>(b.image), 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
      }
      continue;
    }
    // An unset slot leaves the uniform at the value the program already holds, such as an
    // initializer in the shader.
    if (v.kind != ValueKind::kFloats) continue;
    switch (const int n = FloatComponents(b.type); n) {
      case 1: glProgramUniform1fv(program.name, b.location, 1, v.floats.data()); break;
      case 2: glProgramUniform2fv(program.name, b.location, 1, v.floats.data()); break;
      case 3: glProgramUniform3fv(program.name, b.location, 1, v.floats.data()); break;
      case 4: glProgramUniform4fv(program.name, b.location, 1, v.floats.data()); break;
      default:
        if (b.type == GL_BOOL || b.type == GL_INT) {
          // The cast cuts toward zero, so 2.7 uploads 2 and 0.5 gives a false bool.
          glProgramUniform1i(program.name, b.location, static_cast<GLint>(v.floats[0]));
        }
        break;
    }
  }
}

}  // namespace gfx
