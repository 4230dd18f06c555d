// Effects: named techniques of ordered GLSL passes, read from a text file,
// with variables that keep their values across passes and techniques.
//
// The effect file
// ---------------
// An effect file is GLSL split into sections by directive lines. A directive
// line starts (after optional blanks) with "//!" followed by a keyword and its
// arguments, so editors still see GLSL:
//
//   //! common              shared GLSL (uniforms, functions); every common
//                           section, in file order, is put before every stage
//   //! technique NAME      starts a technique; NAME is a GLSL-style identifier
//   //! pass NAME           starts the next pass of the current technique
//   //! vertex              the pass's vertex stage (required)
//   //! geometry            the pass's geometry stage (optional)
//   //! fragment            the pass's fragment stage (required)
//   //! compute             a compute pass's only stage: a pass has either a
//                           compute stage alone or vertex and fragment stages
//                           (and a geometry stage); Device::Dispatch runs it
//   //! vertex from TECHNIQUE.PASS   (likewise geometry, fragment)
//                           the pass takes that stage of another pass, where
//                           it is written, instead of a copy of its text; the
//                           pass named may come before or after this one but
//                           must write the stage itself (no reference to a
//                           reference), and a pass gives each stage one way
//   //! depth on|lequal|always|off
//                           depth test of the pass: on = "less" and writes
//                           depth (the default, as in Direct3D; harmless when no
//                           depth target is bound), lequal, always (writes
//                           without testing), off (no test, no writes)
//   //! blend off|alpha|add  blending of the pass: off (default), alpha
//                           (src.a, 1 - src.a) or add (one, one)
//
// A section's text runs to the next directive line. Outside common and
// stage sections only blank lines and "//" comment lines may appear. The
// loader supplies "#version 450 core" at the top of every stage, so the file
// must not contain #version; it then adds the common sections and the stage,
// each behind a #line directive, so compiler messages carry the effect file's
// own line numbers. A stage taken from another pass is compiled from the
// text where it is written, so its messages carry those lines. Names are
// unique: techniques within the file, passes within their technique.
//
// Shader conventions: vertex attributes use the device's fixed locations
// (layout(location = 0) POSITION, location = 1 + n for TEXTURE n). Clip space
// is upright (clip y = +1 is the top row of the target) and texture
// coordinate v = 1 is the top row of every texture; see device.h. Samplers
// declared as arrays ("uniform sampler2D g_inTex[4];") are set element by
// element. Images ("uniform uimage2D g_keys;", with its format layout) are
// set with SetTexture as well and bound read-write with their own format.
//
// Example:
//
//   //! common
//   uniform float g_scale;
//   uniform sampler2D g_inTex[4];
//   //! technique Copy
//   //! pass P0
//   //! depth off
//   //! vertex
//   layout(location = 0) in vec3 inPos;
//   layout(location = 1) in vec2 inTex;
//   out vec2 uv;
//   void main() { uv = inTex; gl_Position = vec4(inPos, 1.0); }
//   //! fragment
//   in vec2 uv;
//   layout(location = 0) out vec4 outColor;
//   void main() { outColor = g_scale * texture(g_inTex[0], uv); }
//   //! pass AddOnTop
//   //! blend add
//   //! vertex from Copy.P0
//   //! fragment from Copy.P0
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace gfx {

class Texture;

enum class Stage { kVertex = 0, kGeometry = 1, kFragment = 2, kCompute = 3 };
inline constexpr int kStageCount = 4;
const char* StageName(Stage stage);  // "vertex", "geometry", "fragment", "compute"

enum class DepthMode { kOn, kLessEqual, kAlways, kOff };
enum class BlendMode { kOff, kAlpha, kAdd };

// A run of GLSL lines from the file; firstLine is the file line (from 1) of
// its first line of text.
struct SourceBlock {
  std::string text;
  int firstLine = 0;
};

// Where a pass takes a stage from: "//! vertex from Technique.Pass" at `line`.
struct StageReference {
  std::string technique;
  std::string pass;
  int line = 0;
};

struct PassDescription {
  std::string name;
  int line = 0;  // line of the "pass" directive
  // Every stage the pass has, its own or taken from another pass; a taken
  // stage is the same block (text and lines) as the pass that writes it.
  std::array<std::optional<SourceBlock>, kStageCount> stages;
  // Set for the stages taken from another pass.
  std::array<std::optional<StageReference>, kStageCount> takenFrom;
  DepthMode depth = DepthMode::kOn;
  BlendMode blend = BlendMode::kOff;
};

struct TechniqueDescription {
  std::string name;
  int line = 0;
  std::vector<PassDescription> passes;
};

struct EffectDescription {
  std::string fileName;
  std::vector<SourceBlock> common;
  std::vector<TechniqueDescription> techniques;
};

// Parses effect text without touching the GPU. Errors read
// "FILE:LINE: what was wrong", e.g. "a.fx:7: pass outside a technique".
// Accepts any bytes; never reads past `text`.
core::Result<EffectDescription> ParseEffect(std::string_view text, std::string_view fileName);

// The full GLSL source handed to the compiler for one stage of one pass:
// version line, common sections and the stage, each behind a #line.
std::string AssembleStage(const EffectDescription& effect, const PassDescription& pass, Stage stage);

struct Technique {
  int index = -1;
};

// A variable of the effect, found by name. Handles stay valid for the life
// of the effect.
struct Variable {
  int index = -1;
};

// A compiled effect. Movable; owns its GL programs, so it must be destroyed
// while its context is current.
class Effect {
 public:
  // Reads the file at `path` (the caller resolves it, e.g. by FindMediaFile),
  // parses it and compiles and links every pass. Errors name the file and,
  // for a shader that fails, technique, pass and stage, followed by the
  // driver's log with its line numbers rewritten as "FILE:LINE".
  static core::Result<Effect> Load(const std::string& path);
  // The same from a parsed description.
  static core::Result<Effect> Build(const EffectDescription& description);

  Effect(Effect&&) noexcept;
  Effect& operator=(Effect&&) noexcept;
  ~Effect();

  const std::string& fileName() const;

  // The technique of that name, or nothing.
  std::optional<Technique> FindTechnique(std::string_view name) const;
  int PassCount(Technique technique) const;

  // The variable of that name; for an element of an array uniform give the
  // element ("g_inTex", 2 is the uniform element g_inTex[2]). Always succeeds:
  // a name no pass uses (or that the compiler removed) gets a variable whose
  // value is stored and never uploaded.
  Variable FindVariable(std::string_view name);
  Variable FindVariable(std::string_view name, int element);

  // Stored values, uploaded to a pass's program when the pass is applied.
  // A float or bool sets the first component of a vector uniform (a bool as
  // 1 or 0); `values` of a vector gives 1 to 4 components. Bool and int
  // uniforms receive the first component truncated to an integer.
  void SetFloat(Variable variable, float value);
  void SetVector(Variable variable, std::span<const float> values);
  void SetBool(Variable variable, bool value);
  // The texture is referenced, not copied: it must outlive its use or be
  // replaced (nullptr unbinds the sampler's or image's unit).
  void SetTexture(Variable variable, const Texture* texture);

  // Makes pass `pass` of the technique current: its program, its depth and
  // blend state, every variable it uses and its samplers' texture units and
  // images' image units. Later draws (or, for a compute pass, dispatches) of
  // the device use it.
  void ApplyPass(Technique technique, int pass);

 private:
  struct Impl;
  explicit Effect(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace gfx
