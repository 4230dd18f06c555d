#include "render/colorization.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/diag.h"
#include "core/progress.h"
#include "core/memory_budget.h"
#include "gfx/media_search.h"
#include "model/curve_set_xml.h"

namespace render {
namespace {

// The full-screen quad: position (x, y, z) and texture coordinate (u, v),
// v = 0 at the bottom edge of the target and 1 at the top.
constexpr float kQuadVertices[6][5] = {
    {-1, -1, 0.5f, 0, 0}, {1, -1, 0.5f, 1, 0}, {-1, 1, 0.5f, 0, 1},
    {1, -1, 0.5f, 1, 0},  {1, 1, 0.5f, 1, 1},  {-1, 1, 0.5f, 0, 1},
};

// Offsets are in bytes: three position floats take 12, so the texture coordinate starts there, and
// a vertex spans 20 bytes, the five floats of a kQuadVertices row.
gfx::VertexLayout QuadLayout() { return {{{"POSITION", 0, 3, 0}, {"TEXTURE", 0, 2, 12}}, 20}; }

// Must list the fields of CurveVertex in their memory order. Each offset is the one before plus
// four bytes per float: 2 floats at 0 lead to 8, 4 floats at 8 lead to 24, and the last entry ends
// at 96 + 16 = 112, the seven texels asserted below.
gfx::VertexLayout CurveLayout() {
  return {{{"POSITION", 0, 2, 0},
           {"TEXTURE", 0, 4, 8},
           {"TEXTURE", 1, 4, 24},
           {"TEXTURE", 2, 2, 40},
           {"TEXTURE", 3, 4, 48},
           {"TEXTURE", 4, 4, 64},
           {"TEXTURE", 5, 4, 80},
           {"TEXTURE", 6, 4, 96}},
          static_cast<int>(sizeof(CurveVertex))};
}

// Side of the square kept in colorPickerPixels. A smaller bitmap is rejected, a larger one is
// cropped to its first 256 columns and rows.
constexpr int kColorPickerSide = 256;

// The passes of the curve techniques, and of the jump flooding between them.
constexpr int kLinesPass = 0;
constexpr int kBandPass = 1;
constexpr int kFloodFromLines = 0;
constexpr int kFloodStep = 1;
// The passes of the Diffuse technique: with the noise pairs, or the colour
// alone.
constexpr int kDiffuseWithNoise = 0;
constexpr int kDiffuseColor = 1;
// The passes of the blur techniques: all three pairs, or the colour alone.
constexpr int kBlurWithNoise = 0;
constexpr int kBlurColor = 1;
// The flooding's passes: the cells of 2 x 2 pixels seeded from the lines
// (0), then steps of 16 cells halving to 1; with the band pass's look at
// the cells nearest to a pixel they reach 64 pixels, past the band's 48.
constexpr int kFloodSteps[] = {0, 16, 8, 4, 2, 1};
// Pieces a work group of SplatLines splats (its local size).
constexpr int kSplatGroup = 64;
// Pixels from the target's edge within which a vertex's piece may seed the
// flooding from the edge: its line reaches half a pixel past the vertex,
// and edge seeds stand for lines beyond the edge's pixel centres.
constexpr float kEdgeSeedMargin = 2.0f;
// The texels a row of the pieces' ends (the effect's 1 << kRowShift), and
// the most rows.
constexpr size_t kPieceRowTexels = 4096;
constexpr size_t kMaxPieceRows = 16384;

// Cells of the flooding along a side of `pixels` pixels: one a 2 x 2 pixels.
int FloodCells(int pixels) { return (pixels + 1) / 2; }

// What the lines' piece target holds where no line lies.
constexpr uint32_t kNoPiece = 0xFFFFFFFFu;
// The vertex layout the band pass reads from a part's vertex texture.
static_assert(sizeof(CurveVertex) == 7 * 16 && offsetof(CurveVertex, left) == 8 && offsetof(CurveVertex, right) == 24 &&
                  offsetof(CurveVertex, leftNoiseColor) == 48 && offsetof(CurveVertex, rightNoiseColor) == 64 &&
                  offsetof(CurveVertex, leftNoiseAttribute) == 80 && offsetof(CurveVertex, rightNoiseAttribute) == 96,
              "Effect_Colorize.fx reads curve vertices as seven texels in this order");
// A piece's number in the effect: its part above bit 20, its line below.
static_assert(kCurveMeshPartVertices / 2 <= (size_t{1} << 20));

// Loads the effect at the media path `path` into `slot`, with its required
// techniques; on failure sets `error` (file and reason) and leaves `slot`
// empty.
struct RequiredTechnique {
  const char* name;
  // Not owned. It is written as soon as its technique is found, so after a failed load the earlier
  // handles are already overwritten.
  gfx::Technique* handle;
};
bool LoadEffect(const std::string& path, std::span<const RequiredTechnique> required, std::optional<gfx::Effect>& slot,
                std::string& error) {
  core::Result<std::string> file = gfx::FindMediaFile(path);
  // A file that was not found passes its error on as a failed load, so the one test below covers
  // both cases.
  core::Result<gfx::Effect> effect =
      file ? gfx::Effect::Load(file.value()) : core::Result<gfx::Effect>(core::Error{file.error()});
  if (!effect) {
    error = effect.error();
    return false;
  }
  for (const RequiredTechnique& r : required) {
    const std::optional<gfx::Technique> t = effect->FindTechnique(r.name);
    if (!t) {
      error = effect->fileName() + ": no technique " + r.name;
      return false;
    }
    *r.handle = *t;
  }
  // The handles were looked up before this move and are used with the moved effect afterwards, so
  // they must not depend on the address of the Effect object.
  slot.emplace(std::move(effect.value()));
  return true;
}

// FNV-1a, a word at a time: the start and one step.
constexpr uint64_t kHashStart = 14695981039346656037ull;
constexpr uint64_t HashStep(uint64_t hash, uint64_t word) { return (hash ^ word) * 1099511628211ull; }

// A hash of everything of a curve that its vertices are built from.
uint64_t CurveSourceHash(const model::Curve& curve) {
  uint64_t hash = kHashStart;
  const auto add = [&hash](auto value) {
    uint32_t word;
    static_assert(sizeof value == sizeof word);
    std::memcpy(&word, &value, sizeof word);
    hash = HashStep(hash, word);
  };
  add(static_cast<uint32_t>(curve.control_points.size()));
  for (const model::ControlPoint& p : curve.control_points) {
    add(p.x);
    add(p.y);
  }
  for (const auto* side : {&curve.left_colors, &curve.right_colors}) {
    add(static_cast<uint32_t>(side->size()));
    for (const model::ColorPoint& p : *side) {
      for (float v : p.color) add(v);
      add(p.globalID);
      add(p.colorID);
      for (float v : p.position) add(v);
      add(p.radius);
      add(p.arcLength);
      for (float v : {p.noiseColor.r, p.noiseColor.g, p.noiseColor.b, p.noiseColor.a, p.noiseAttribute.S,
                      p.noiseAttribute.D, p.noiseAttribute.V, p.noiseAttribute.A, p.blur}) {
        add(v);
      }
    }
  }
  return hash;
}

// Whether any colour point of the first `curveCount` curves carries a blur,
// and whether any carries a noise colour.
struct SetLooks {
  bool blur = false;
  bool noise = false;
};
SetLooks LooksOf(const model::CurveSet& set, int curveCount) {
  const size_t curves = std::min(set.curves.size(), static_cast<size_t>(std::max(curveCount, 0)));
  SetLooks looks;
  for (size_t c = 0; c < curves; ++c) {
    for (const auto* side : {&set.curves[c].left_colors, &set.curves[c].right_colors}) {
      for (const model::ColorPoint& p : *side) {
        looks.blur = looks.blur || p.blur > 0.0f;
        looks.noise = looks.noise || p.noiseColor.r != 0.0f || p.noiseColor.g != 0.0f || p.noiseColor.b != 0.0f;
      }
    }
  }
  return looks;
}

}  // namespace

// Keeps a reference only, so the device must outlive this object. The GPU resources are made in
// Construct.
Colorization::Colorization(gfx::Device& device) : device_(device) {}

Colorization::~Colorization() = default;

// Returns an object even when construction fails; the failure shows in ready_, which the drawing
// methods test before they touch a target.
std::unique_ptr<Colorization> Colorization::Create(gfx::Device& device, const std::string& imagePath,
                                                   const std::string& effectPath, const std::string& noiseEffectPath) {
  std::unique_ptr<Colorization> c(new Colorization(device));
  c->Construct(std::nullopt, imagePath, effectPath, noiseEffectPath);
  return c;
}

// Takes the image by value and moves it on, so a caller that moves its own image in avoids a copy
// of the pixels. With an image given, Construct does not read the path.
std::unique_ptr<Colorization> Colorization::Create(gfx::Device& device, gfx::ImageRgbaF image,
                                                   const std::string& effectPath, const std::string& noiseEffectPath) {
  std::unique_ptr<Colorization> c(new Colorization(device));
  c->Construct(std::move(image), "", effectPath, noiseEffectPath);
  return c;
}

// Makes the quad, the effects, the source texture, the pickers and the image targets in this
// order. A required step that fails reports its reason and returns, and ready_ is set on the last
// line only, so a partly built object draws nothing.
void Colorization::Construct(std::optional<gfx::ImageRgbaF> image, const std::string& imagePath,
                             const std::string& effectPath, const std::string& noiseEffectPath) {
  // 30 floats are the 6 vertices of 5 floats each.
  core::Result<gfx::Mesh> quad =
      device_.CreateMesh(QuadLayout(), std::as_bytes(std::span<const float>(&kQuadVertices[0][0], 30)));
  if (!quad) {
    core::Diag("(ERROR) : Colorization: cannot create the full-screen quad: %s\n", quad.error().c_str());
    return;
  }
  quadMesh_ = std::move(quad.value());
  // LoadEffects reports its own error. Stopping here also spares the decoding of an image that
  // could not be drawn.
  if (!LoadEffects(effectPath, noiseEffectPath)) return;

  if (!image) {
    core::Result<gfx::ImageRgbaF> loaded = gfx::LoadImageRgbaF(imagePath);
    if (!loaded) {
      core::Diag("(ERROR) : Cannot load the source image: %s\n", loaded.error().c_str());
      return;
    }
    image = std::move(loaded.value());
  }
  // The upload has to come before the pixels are moved into imagePixels below.
  core::Result<gfx::Texture> source =
      device_.CreateTexture(gfx::TextureFormat::kRgba32F, image->width, image->height, gfx::AsBytes(image->pixels));
  if (!source) {
    core::Diag("(ERROR) : Cannot use the source image: %s\n", source.error().c_str());
    return;
  }
  sourceImageView_ = std::move(source.value());
  core::ReportStillWorking();
  imageWidth = static_cast<float>(image->width);
  imageHeight = static_cast<float>(image->height);
  imageViewport = {0, 0, image->width, image->height, 0.0f, 1.0f};
  // From here on image->pixels is moved from; only the width and height of the image are still
  // read.
  imagePixels = std::move(image->pixels);

  for (size_t i = 0; i < pickerViews_.size(); ++i) {
    core::Result<std::string> path = gfx::FindMediaFile(kPickerPaths[i]);
    core::Result<gfx::ImageRgbaF> picker =
        path ? gfx::LoadImageRgbaF(path.value()) : core::Result<gfx::ImageRgbaF>(core::Error{path.error()});
    const bool isColorPicker = i == 0;
    // The copy below takes 256 pixels from each of 256 rows without looking at the size again, so
    // a smaller bitmap would be read past its end.
    if (picker && isColorPicker && (picker->width < kColorPickerSide || picker->height < kColorPickerSide)) {
      picker = core::Error{std::string(kPickerPaths[i]) + ": must be at least 256 x 256 pixels"};
    }
    if (!picker) {
      // The noise pickers only decorate the drag; the colour picker is the
      // colour source of the attribute drag and must exist.
      core::Diag("(ERROR) : Cannot load a picker bitmap: %s\n", picker.error().c_str());
      if (isColorPicker) return;
      continue;
    }
    core::Result<gfx::Texture> view = device_.CreateTexture(gfx::TextureFormat::kRgba32F, picker->width, picker->height,
                                                            gfx::AsBytes(picker->pixels));
    // A picker whose texture cannot be made keeps an invalid view, for which DisplayPalette binds
    // null. The colour picker's pixels are still copied for reading on the CPU.
    if (view) pickerViews_[i] = std::move(view.value());
    if (isColorPicker) {
      // The picker's rows are read as 256 pixels each.
      colorPickerPixels.resize(kColorPickerSide * kColorPickerSide * 4);
      for (int y = 0; y < kColorPickerSide; ++y) {
        // Source and destination rows have different lengths. For a picker 300 pixels wide, row 2
        // starts at float 2 * 300 * 4 = 2400 in the bitmap and at 2 * 256 * 4 = 2048 in the copy,
        // and the last 44 pixels of the row are left out.
        std::copy_n(&picker->pixels[static_cast<size_t>(y * picker->width * 4)], kColorPickerSide * 4,
                    &colorPickerPixels[static_cast<size_t>(y * kColorPickerSide * 4)]);
      }
    }
  }

  // The image targets have exactly the size of the source image, because the fit passes draw into
  // them with imageViewport and read both.
  if (!CreateTargets(imageSet_, image->width, image->height)) return;
  ready_ = true;
}

bool Colorization::LoadEffects(const std::string& effectPath, const std::string& noiseEffectPath) {
  const RequiredTechnique required[] = {
      {"DrawCurves", &techniques_.drawCurves},
      {"DrawCurvesSingle", &techniques_.drawCurvesSingle},
      {"NearestCurve", &techniques_.nearestCurve},
      {"SplatLines", &techniques_.splatLines},
      {"PieceEnds", &techniques_.pieceEnds},
      {"ShowCurves", &techniques_.showCurves},
      {"Diffuse", &techniques_.diffuse},
      {"DiffuseSingle", &techniques_.diffuseSingle},
      {"DisplayNoise", &techniques_.displayNoise},
      {"BlurrResultHorizontal", &techniques_.blurHorizontal},
      {"BlurrResultVertical", &techniques_.blurVertical},
      {"LineAntiAlias", &techniques_.lineAntiAlias},
      {"DisplayDiffusionImage", &techniques_.displayDiffusionImage},
      {"DisplayPalette", &techniques_.displayPalette},
  };
  const RequiredTechnique noiseRequired[] = {
      {"GetNoiseColorFit", &techniques_.getNoiseColorFit}, {"GetGaborFit", &techniques_.getGaborFit},
      {"MarkLineTaps", &techniques_.markLineTaps},         {"MergeGaborResult", &techniques_.mergeGaborResult},
      {"GetGaborVariance", &techniques_.getGaborVariance},
  };
  if (!LoadEffect(effectPath, required, effect_, effectError_) ||
      !LoadEffect(noiseEffectPath, noiseRequired, noiseEffect_, effectError_)) {
    core::Diag("(ERROR) : %s\n", effectError_.c_str());
    effect_.reset();
    return false;
  }

  const struct {
    gfx::Technique technique;
    const char* name;
    int passes;
  } passCounts[] = {{techniques_.drawCurves, "DrawCurves", 2},
                    {techniques_.drawCurvesSingle, "DrawCurvesSingle", 2},
                    {techniques_.nearestCurve, "NearestCurve", 2}};
  for (const auto& k : passCounts) {
    if (effect_->PassCount(k.technique) != k.passes) {
      effectError_ = effect_->fileName() + ": technique " + k.name + " needs " + std::to_string(k.passes) +
                     " passes, has " + std::to_string(effect_->PassCount(k.technique));
      core::Diag("(ERROR) : %s\n", effectError_.c_str());
      effect_.reset();
      return false;
    }
  }

  for (int i = 0; i < 4; ++i) variables_.inTex[static_cast<size_t>(i)] = effect_->FindVariable("g_inTex", i);
  variables_.diffTex = effect_->FindVariable("g_diffTex");
  variables_.antiAlias = effect_->FindVariable("g_antiAlias");
  variables_.diffX = effect_->FindVariable("g_diffX");
  variables_.diffY = effect_->FindVariable("g_diffY");
  variables_.scale = effect_->FindVariable("g_scale");
  variables_.dScale = effect_->FindVariable("g_dScale");
  variables_.pan = effect_->FindVariable("g_pan");
  variables_.dPan = effect_->FindVariable("g_dPan");
  variables_.imageScale = effect_->FindVariable("g_imageScale");
  variables_.colorID = effect_->FindVariable("g_colorID");
  variables_.gaborDensity = effect_->FindVariable("g_gaborDensity");
  variables_.part = effect_->FindVariable("g_part");
  variables_.jumpStep = effect_->FindVariable("g_jumpStep");
  variables_.pieceTex = effect_->FindVariable("g_pieceTex");
  variables_.nearestTex = effect_->FindVariable("g_nearestTex");
  variables_.curveVertices = effect_->FindVariable("g_curveVertices");
  variables_.lineKeys = effect_->FindVariable("g_lineKeys");
  variables_.edgeSeeds = effect_->FindVariable("g_edgeSeeds");
  variables_.pieceEndsTex = effect_->FindVariable("g_pieceEndsTex");
  variables_.pieceBase = effect_->FindVariable("g_pieceBase");

  gfx::Effect& noise = *noiseEffect_;
  for (int i = 0; i < 4; ++i) noiseVariables_.inTex[static_cast<size_t>(i)] = noise.FindVariable("g_inTex", i);
  noiseVariables_.diffX = noise.FindVariable("g_diffX");
  noiseVariables_.diffY = noise.FindVariable("g_diffY");
  noiseVariables_.dScale = noise.FindVariable("g_dScale");
  noiseVariables_.gaborCount = noise.FindVariable("g_gaborCount");
  for (int i = 0; i < 3; ++i) {
    noiseVariables_.gaborAngles[static_cast<size_t>(i)] = noise.FindVariable("g_gaborAngles", i);
  }
  return true;
}

bool Colorization::CreateTargets(RenderTargets& set, int width, int height) {
  // Nine targets of 16 bytes a pixel (the depth target counted as one).
  const core::Status fits =
      core::CheckMemory("a set of render targets of " + std::to_string(width) + " x " + std::to_string(height),
                        std::uint64_t{9} * 16 * static_cast<std::uint64_t>(std::max(width, 0)) *
                            static_cast<std::uint64_t>(std::max(height, 0)));
  if (!fits) {
    core::Diag("(ERROR) : Cannot create the render targets: %s\n", fits.error().c_str());
    return false;
  }
  RenderTargets fresh;
  fresh.width = width;
  fresh.height = height;
  // Each target of a large photograph takes a good part of a second on a
  // software rasteriser: a job making them may give its thread back after
  // each (a stop is seen by the job after the set is made).
  auto make = [&](gfx::TextureFormat format, gfx::Texture& out) {
    core::Result<gfx::Texture> t = device_.CreateTexture(format, width, height);
    if (!t) {
      core::Diag("(ERROR) : Cannot create a %d x %d render target: %s\n", width, height, t.error().c_str());
      return false;
    }
    out = std::move(t.value());
    core::ReportStillWorking();
    return true;
  };
  // The flooding's, one texel a cell of 2 x 2 pixels.
  auto makeCells = [&](gfx::Texture& out) {
    core::Result<gfx::Texture> t =
        device_.CreateTexture(gfx::TextureFormat::kRg32Uint, FloodCells(width), FloodCells(height));
    if (!t) {
      core::Diag("(ERROR) : Cannot create a %d x %d render target: %s\n", width, height, t.error().c_str());
      return false;
    }
    out = std::move(t.value());
    return true;
  };
  const gfx::TextureFormat f = gfx::TextureFormat::kRgba32F;
  if (!make(gfx::TextureFormat::kDepth32F, fresh.depthTarget) || !make(f, fresh.colorPair[0]) ||
      !make(f, fresh.colorPair[1]) || !make(f, fresh.curveTarget1) || !make(f, fresh.curveTarget2) ||
      !make(f, fresh.noiseColorPair[0]) || !make(f, fresh.noiseColorPair[1]) || !make(f, fresh.noiseAttributePair[0]) ||
      !make(f, fresh.noiseAttributePair[1]) || !make(gfx::TextureFormat::kR32Uint, fresh.pieceTarget) ||
      !make(gfx::TextureFormat::kR32Uint, fresh.lineKeys) || !makeCells(fresh.nearestPair[0]) ||
      !makeCells(fresh.nearestPair[1])) {
    return false;
  }
  // Targets start empty: colour pairs hold the empty marker, the rest zeros.
  for (gfx::Texture* t : {&fresh.colorPair[0], &fresh.colorPair[1]}) {
    device_.ClearColor(*t, {-1, -1, -1, -1});
    core::ReportStillWorking();
  }
  for (gfx::Texture* t : {&fresh.curveTarget1, &fresh.curveTarget2, &fresh.noiseColorPair[0], &fresh.noiseColorPair[1],
                          &fresh.noiseAttributePair[0], &fresh.noiseAttributePair[1]}) {
    device_.ClearColor(*t, {0, 0, 0, 0});
    core::ReportStillWorking();
  }
  set = std::move(fresh);
  return true;
}

// Records the size even when no targets can be made. A width or height of 0, or an object that is
// not ready, leaves the pane set invalid, and RenderPaneDiffusion then returns at once.
void Colorization::CreatePaneTargets(int width, int height) {
  paneWidth = width;
  paneHeight = height;
  paneViewport = {0, 0, width, height, 0.0f, 1.0f};
  // The old targets are released before the new ones are made, so the memory for both is not
  // needed at the same time.
  paneSet_ = RenderTargets{};
  // New targets hold no picture yet. Without the reset, targets re-created at the same size would
  // match the old key and the pane would not be drawn.
  paneKey_.reset();
  if (ready_ && width > 0 && height > 0) CreateTargets(paneSet_, width, height);
}

std::vector<float> Colorization::RenderPanePictureInImageTargets(const model::CurveSet& set) {
  if (!ready_ || !imageSet_.valid()) return {};
  const int savedWidth = paneWidth, savedHeight = paneHeight, savedCurrent = paneCurrent_;
  const gfx::Viewport savedViewport = paneViewport;
  std::optional<PaneKey> savedKey = paneKey_;
  const bool savedDirty = geometryDirty;
  paneWidth = imageSet_.width;
  paneHeight = imageSet_.height;
  paneViewport = {0, 0, paneWidth, paneHeight, 0.0f, 1.0f};
  paneKey_.reset();
  imageRender_.reset();
  std::swap(paneSet_, imageSet_);
  RenderPaneDiffusion(set);
  std::vector<float> picture = device_.ReadBack(paneColor());
  std::swap(paneSet_, imageSet_);
  paneWidth = savedWidth;
  paneHeight = savedHeight;
  paneViewport = savedViewport;
  paneCurrent_ = savedCurrent;
  // The pane set still shows what it showed, unless the geometry changed
  // since it was drawn.
  paneKey_ = savedDirty ? std::nullopt : savedKey;
  return picture;
}

// Has to run whenever the number of curves, segments or line steps changes, since later updates
// only refill vertices of an unchanged count. The counters are set before BuildCurveMesh because
// it reads them, and the size given here is the divisor of the image scale in every render.
void Colorization::RefreshCurves(const model::CurveSet& set, int width, int height) {
  curveSpaceWidth = static_cast<float>(width);
  curveSpaceHeight = static_cast<float>(height);
  const model::CurveCounters counters = model::CountCurves(set);
  curveCount = counters.curveCount;
  segmentCount = counters.segmentCount;
  colorCount = counters.colorCount;
  BuildCurveMesh(set);
}

void Colorization::BuildCurveMesh(const model::CurveSet& set) {
  const size_t total = CurveVertexCount(set, curveCount, lineSteps);
  // The meshes' vertices, and as much again: a mesh replaced may stay in the
  // driver's memory until later draws (see below). The CPU holds one run of
  // them at a time.
  core::RequireMemory("the curve mesh of " + std::to_string(segmentCount) + " segments",
                      (2 * total + kCurveVertexRun) * sizeof(CurveVertex));
  curveVertexTextures_.clear();
  curveVertexCount_ = 0;
  curveRecords_.clear();
  ++geometryGeneration_;
  const SetLooks looks = LooksOf(set, curveCount);
  hasBlur_ = looks.blur;
  hasNoise_ = looks.noise;
  if (total == 0) {
    curveMeshes_.clear();
    curveSamplePoints.clear();
    return;
  }
  // Whole lines in every part, and no more vertices than the band pass can
  // read through one vertex texture on this device.
  const size_t readable = device_.MaxVertexTextureTexels() / (sizeof(CurveVertex) / 16);
  partVertices_ = std::clamp<size_t>(std::min(curveMeshPartVertices, readable) & ~size_t{1}, 2, kCurveMeshPartVertices);
  const size_t parts = (total + partVertices_ - 1) / partVertices_;
  auto partCount = [&](size_t part) { return std::min(partVertices_, total - part * partVertices_); };
  // A mesh that holds its part with little to spare is kept: most rebuilds
  // are of a set of about the same size. NOTE: llvmpipe keeps a deleted
  // buffer's memory until later draws, so a mesh made in its place would
  // double the geometry's memory for a while. The others go before the new
  // ones are made.
  std::vector<bool> kept(parts, false);
  for (size_t part = 0; part < curveMeshes_.size(); ++part) {
    const size_t held = static_cast<size_t>(curveMeshes_[part].vertexCount());
    if (part < parts && held >= partCount(part) && held - partCount(part) <= partCount(part) / 8) {
      kept[part] = true;
    } else {
      curveMeshes_[part] = gfx::Mesh{};
    }
  }
  curveMeshes_.resize(parts);
  for (size_t part = 0; part < parts; ++part) {
    if (kept[part]) continue;
    // A little room, so that a set that grows a little keeps its mesh.
    const size_t room = std::min(partVertices_, (partCount(part) + partCount(part) / 16 + 1) & ~size_t{1});
    core::Result<gfx::Mesh> mesh = device_.CreateMeshStorage(CurveLayout(), room);
    if (!mesh) {
      // Only memory can be short here: reported as the failed allocation of
      // the vertices it is, for the command or the window frame to report.
      curveMeshes_.clear();
      curveSamplePoints.clear();
      throw core::MemoryBudgetExceeded("the curve mesh of " + std::to_string(segmentCount) +
                                       " segments cannot be made: " + mesh.error());
    }
    curveMeshes_[part] = std::move(mesh.value());
  }
  curveVertexCount_ = static_cast<int64_t>(total);
  // Without the whole geometry nothing is drawn.
  const auto dropGeometry = [&] {
    curveMeshes_.clear();
    curveVertexTextures_.clear();
    curveVertexCount_ = 0;
  };
  if (!FillCurveVertices(set, VertexMode::kNormal, -1, &curveSamplePoints, false)) {
    dropGeometry();
    return;
  }
  for (size_t part = 0; part < parts; ++part) {
    core::Result<gfx::Texture> vertices =
        device_.CreateVertexTexture(curveMeshes_[part], static_cast<int>(partCount(part)));
    if (!vertices) {
      core::Diag("(ERROR) : Cannot create the curve mesh of %zu vertices: %s\n", total, vertices.error().c_str());
      dropGeometry();
      return;
    }
    curveVertexTextures_.push_back(std::move(vertices.value()));
  }
  // The pieces' ends, a texel a piece of every part, as the lines and the
  // band read them.
  const size_t pieces = (parts - 1) * (partVertices_ / 2) + partCount(parts - 1) / 2;
  const size_t pieceRows = (pieces + kPieceRowTexels - 1) / kPieceRowTexels;
  core::Result<gfx::Texture> ends =
      pieceRows > kMaxPieceRows
          ? core::Result<gfx::Texture>(core::Error{std::to_string(pieces) + " pieces, more than " +
                                                   std::to_string(kMaxPieceRows * kPieceRowTexels)})
          : device_.CreateTexture(gfx::TextureFormat::kRgba32F,
                                  static_cast<int>(std::min<size_t>(pieces, kPieceRowTexels)),
                                  static_cast<int>(pieceRows));
  if (!ends) {
    core::Diag("(ERROR) : Cannot create the curve mesh of %zu vertices: %s\n", total, ends.error().c_str());
    dropGeometry();
    return;
  }
  pieceEnds_ = std::move(ends.value());
}

int Colorization::PartVertexCount(size_t part) const {
  return static_cast<int>(
      std::min<size_t>(partVertices_, static_cast<size_t>(curveVertexCount_) - part * partVertices_));
}

bool Colorization::FillCurveVertices(const model::CurveSet& set, VertexMode mode, int32_t selected,
                                     std::vector<CurveSamplePoint>* samples, bool onlyChanged, bool* wrote) {
  const size_t curves = std::min(set.curves.size(), static_cast<size_t>(std::max(curveCount, 0)));
  // Each curve's record from its data; the vertices of a curve whose data
  // are as they were when its vertices were last built in this mode are
  // still in the meshes.
  std::vector<CurveRecord> fresh(curves);
  size_t vertex = 0;
  for (size_t c = 0; c < curves; ++c) {
    fresh[c].source = CurveSourceHash(set.curves[c]);
    fresh[c].first = vertex;
    fresh[c].count = CurveVertexCount(model::SegmentCount(set.curves[c]), lineSteps);
    vertex += fresh[c].count;
  }
  const bool reuse = onlyChanged && curveRecords_.size() == curves && recordsMode_ == mode &&
                     recordsSelected_ == selected && recordsLineSteps_ == lineSteps;
  std::vector<bool> wanted(curves, true);
  if (reuse) {
    for (size_t c = 0; c < curves; ++c) {
      const CurveRecord& old = curveRecords_[c];
      if (old.source == fresh[c].source && old.first == fresh[c].first && old.count == fresh[c].count) {
        fresh[c] = old;
        wanted[c] = false;
      }
    }
  }
  if (wrote) *wrote = std::find(wanted.begin(), wanted.end(), true) != wanted.end();
  // Invalid until the meshes hold what the records say.
  curveRecords_.clear();
  // FNV-1a over the first 48 bytes of every vertex of a curve (place, both
  // sides' values, neighbour): all the colour member and the curve pass's
  // information read of it; the noise values that follow reach only the
  // noise pairs.
  static_assert(offsetof(CurveVertex, leftNoiseColor) == 48);
  size_t curve = 0;
  core::Status status = core::Done{};
  BuildCurveVertexRuns(
      set, curveCount, mode, selected, lineSteps, kCurveVertexRun, vertexRun_, samples,
      [&](size_t first, std::span<const CurveVertex> run) {
        // The run holds whole curves, from the one that starts at `first`.
        while (fresh[curve].first < first) ++curve;
        for (size_t at = 0; at < run.size(); ++curve) {
          CurveRecord& r = fresh[curve];
          r.vertices = kHashStart;
          r.bounds = {run[at].position[0], run[at].position[1], run[at].position[0], run[at].position[1]};
          for (const CurveVertex& v : run.subspan(at, r.count)) {
            r.bounds = {std::min(r.bounds[0], v.position[0]), std::min(r.bounds[1], v.position[1]),
                        std::max(r.bounds[2], v.position[0]), std::max(r.bounds[3], v.position[1])};
            uint32_t words[12];
            std::memcpy(words, &v, sizeof words);
            for (uint32_t w : words) r.vertices = HashStep(r.vertices, w);
          }
          at += r.count;
        }
        // A run may cross from one part into the next.
        for (size_t at = first; at < first + run.size() && status;) {
          const size_t part = at / partVertices_;
          const size_t count = std::min(first + run.size(), (part + 1) * partVertices_) - at;
          status = curveMeshes_[part].UpdateVertices(std::as_bytes(run.subspan(at - first, count)),
                                                     static_cast<int>(at - part * partVertices_));
          at += count;
        }
      },
      reuse ? std::function<bool(size_t)>([&wanted](size_t c) { return static_cast<bool>(wanted[c]); })
            : std::function<bool(size_t)>());
  if (!status) {
    core::Diag("(ERROR) : Cannot update the curve mesh: %s\n", status.error().c_str());
    return false;
  }
  std::array<float, 4> bounds{};
  uint64_t hash = kHashStart;
  bool any = false;
  for (size_t c = 0; c < curves; ++c) {
    const CurveRecord& r = fresh[c];
    if (r.count == 0) continue;
    bounds = !any ? r.bounds
                  : std::array<float, 4>{std::min(bounds[0], r.bounds[0]), std::min(bounds[1], r.bounds[1]),
                                         std::max(bounds[2], r.bounds[2]), std::max(bounds[3], r.bounds[3])};
    any = true;
    hash = HashStep(hash, r.vertices);
  }
  curveBounds_ = bounds;
  piecesHash_ = hash;
  curveRecords_ = std::move(fresh);
  recordsMode_ = mode;
  recordsSelected_ = selected;
  recordsLineSteps_ = lineSteps;
  return true;
}

void Colorization::UpdateCurveVertices(const model::CurveSet& set) {
  if (curveMeshes_.empty()) return;
  RefillCurveVertices(set);
}

bool Colorization::RefillCurveVertices(const model::CurveSet& set) {
  const SetLooks looks = LooksOf(set, curveCount);
  hasBlur_ = looks.blur;
  hasNoise_ = looks.noise;
  if (static_cast<int64_t>(CurveVertexCount(set, curveCount, lineSteps)) != curveVertexCount_) {
    ++geometryGeneration_;
    // The set changed shape without a refresh; the mesh no longer fits it.
    core::Diag("(ERROR) : Curve geometry is stale: the curve set changed without a refresh.\n");
    return false;
  }
  bool wrote = true;
  const bool filled =
      FillCurveVertices(set, VertexModeFor(idMode, selectedColorID), selectedColorID, nullptr, true, &wrote);
  // A refill that found every curve as it was (an attribute drag held
  // still) leaves the pane's picture standing.
  if (!filled || wrote) ++geometryGeneration_;
  return filled;
}

void Colorization::DrawCurveMeshes() {
  for (size_t part = 0; part < curveMeshes_.size(); ++part) {
    device_.Draw(curveMeshes_[part], gfx::Topology::kLineList, PartVertexCount(part));
  }
}

bool Colorization::MaySeedFromTheEdge(const RenderTargets& targets) const {
  const float size[2] = {static_cast<float>(targets.width), static_cast<float>(targets.height)};
  for (int axis = 0; axis < 2; ++axis) {
    for (float place : {curveBounds_[axis], curveBounds_[axis + 2]}) {
      const float pixel = ((place * viewScale + viewPan[axis]) * 0.5f + 0.5f) * size[axis];
      if (!(pixel >= kEdgeSeedMargin && pixel <= size[axis] - kEdgeSeedMargin)) return true;
    }
  }
  return false;
}

void Colorization::DrawPieceEnds() { DrawPartsInto(pieceEnds_, variables_.pieceEndsTex, techniques_.pieceEnds); }

void Colorization::DrawPartsInto(gfx::Texture& target, gfx::Variable input, gfx::Technique technique) {
  const gfx::TargetSet targets = device_.targets();
  const gfx::Viewport viewport = device_.viewport();
  device_.UnbindInputs();
  effect_->SetTexture(input, nullptr);
  const gfx::Texture* one[1] = {&target};
  device_.SetTargets(one);
  device_.SetViewport({0, 0, target.width(), target.height(), 0.0f, 1.0f});
  for (size_t part = 0; part < curveMeshes_.size(); ++part) {
    SetPartValues(part);
    DrawQuadPass(technique, 0);
  }
  effect_->SetTexture(variables_.curveVertices, nullptr);
  device_.RestoreTargets(targets);
  device_.SetViewport(viewport);
}

void Colorization::SetPartValues(size_t part) {
  effect_->SetFloat(variables_.pieceBase, static_cast<float>(part * (partVertices_ / 2)));
  effect_->SetFloat(variables_.part, static_cast<float>(part));
  effect_->SetTexture(variables_.curveVertices, &curveVertexTextures_[part]);
}

void Colorization::DrawLines(RenderTargets& t, gfx::Technique technique, bool edgeSeeds) {
  if (curveMeshes_.empty()) return;
  DrawPieceEnds();
  effect_->SetTexture(variables_.pieceEndsTex, &pieceEnds_);
  effect_->SetFloat(variables_.edgeSeeds, edgeSeeds ? 1.0f : 0.0f);
  for (size_t part = 0; part < curveMeshes_.size(); ++part) {
    // The part's pieces pick their pixels, then the lines pass draws what
    // each pixel shows of its piece, behind the earlier parts' nearer ones.
    device_.ClearUint(t.lineKeys, kNoPiece);
    SetPartValues(part);
    effect_->SetTexture(variables_.lineKeys, &t.lineKeys);
    effect_->ApplyPass(techniques_.splatLines, 0);
    device_.Dispatch((PartVertexCount(part) / 2 + kSplatGroup - 1) / kSplatGroup);
    DrawQuadPass(technique, kLinesPass);
  }
  effect_->SetTexture(variables_.curveVertices, nullptr);
  effect_->SetTexture(variables_.lineKeys, nullptr);
}

void Colorization::DrawBand(gfx::Technique technique) {
  for (size_t part = 0; part < curveMeshes_.size(); ++part) {
    SetPartValues(part);
    DrawQuadPass(technique, kBandPass);
  }
  effect_->SetTexture(variables_.curveVertices, nullptr);
}

void Colorization::SetTargetSize(const RenderTargets& targets) {
  const float width = static_cast<float>(targets.width);
  const float height = static_cast<float>(targets.height);
  effect_->SetFloat(variables_.diffX, width);
  effect_->SetFloat(variables_.diffY, height);
  // Target pixels per unit of curve space: a target 1024 wide over a curve space 512 wide gives 2.
  const float imageScale[2] = {width / curveSpaceWidth, height / curveSpaceHeight};
  effect_->SetVector(variables_.imageScale, imageScale);
}

// Variables, targets and viewport have to be set before the call, since the pass is applied and
// drawn at once. The six vertices are the quad's two triangles.
void Colorization::DrawQuadPass(gfx::Technique technique, int pass) {
  effect_->ApplyPass(technique, pass);
  device_.Draw(quadMesh_, gfx::Topology::kTriangleList, 6);
}

void Colorization::RenderCurvesAndDiffuse(const model::CurveSet& set, RenderTargets& t, const gfx::Viewport& viewport,
                                          bool clearColor, bool diffuseNoise, bool antiAliasLast, int noiseCurrent[2]) {
  if (geometryDirty) {
    UpdateCurveVertices(set);
    geometryDirty = false;
  }
  gfx::Effect& effect = *effect_;
  effect.SetFloat(variables_.scale, viewScale);
  effect.SetVector(variables_.pan, viewPan);
  SetTargetSize(t);

  // Curve pass: the non-current members of the pairs, the two curve targets
  // and the piece target. The lines first, then the jump flooding from
  // their pixels, then the band behind them.
  int& noiseColor = noiseCurrent[0];
  int& noiseAttribute = noiseCurrent[1];
  const int next = 1 - pingIndex;
  const gfx::Texture* curveTargets[6] = {&t.colorPair[next],
                                         &t.curveTarget1,
                                         &t.curveTarget2,
                                         &t.noiseColorPair[1 - noiseColor],
                                         &t.noiseAttributePair[1 - noiseAttribute],
                                         &t.pieceTarget};
  device_.UnbindInputs();
  device_.SetTargets(curveTargets, &t.depthTarget);
  device_.SetViewport(viewport);
  if (clearColor) device_.ClearColor(t.colorPair[next], {-1, -1, -1, -1});
  device_.ClearDepth(t.depthTarget, 1.0f);
  device_.ClearUint(t.pieceTarget, kNoPiece);
  const gfx::Technique curves = idMode ? techniques_.drawCurvesSingle : techniques_.drawCurves;
  DrawLines(t, curves, MaySeedFromTheEdge(t));
  if (!curveMeshes_.empty()) {
    int nearest = 0;
    const gfx::Viewport cells{0, 0, t.nearestPair[0].width(), t.nearestPair[0].height(), 0.0f, 1.0f};
    for (const int step : kFloodSteps) {
      device_.UnbindInputs();
      const gfx::Texture* floodTarget[1] = {&t.nearestPair[1 - nearest]};
      device_.SetTargets(floodTarget);
      device_.SetViewport(cells);
      effect.SetFloat(variables_.jumpStep, static_cast<float>(step));
      effect.SetTexture(variables_.pieceTex, &t.pieceTarget);
      effect.SetTexture(variables_.diffTex, &t.curveTarget1);
      effect.SetTexture(variables_.inTex[1], &t.curveTarget2);
      effect.SetTexture(variables_.nearestTex, &t.nearestPair[nearest]);
      DrawQuadPass(techniques_.nearestCurve, step == 0 ? kFloodFromLines : kFloodStep);
      nearest = 1 - nearest;
    }
    device_.UnbindInputs();
    const gfx::Texture* bandTargets[4] = {curveTargets[0], curveTargets[1], curveTargets[3], curveTargets[4]};
    device_.SetTargets(bandTargets, &t.depthTarget);
    device_.SetViewport(viewport);
    effect.SetTexture(variables_.pieceTex, &t.pieceTarget);
    effect.SetTexture(variables_.nearestTex, &t.nearestPair[nearest]);
    effect.SetTexture(variables_.inTex[1], &t.curveTarget2);
    effect.SetTexture(variables_.pieceEndsTex, &pieceEnds_);
    DrawBand(curves);
    effect.SetTexture(variables_.pieceEndsTex, nullptr);
  }
  pingIndex = next;
  noiseColor = 1 - noiseColor;
  noiseAttribute = 1 - noiseAttribute;

  effect.SetFloat(variables_.scale, 1.0f);
  const float noPan[2] = {0.0f, 0.0f};
  effect.SetVector(variables_.pan, noPan);
  // The identifier diffusion never carries the noise pairs, and the colour
  // diffusion only when asked to: without them a step reads a third of the
  // pixels, and the noise pairs keep the band's first guess.
  const bool noise = diffuseNoise && !idMode;
  const gfx::Technique diffuse = idMode ? techniques_.diffuseSingle : techniques_.diffuse;
  const int diffusePass = noise || idMode ? kDiffuseWithNoise : kDiffuseColor;
  for (int k = 0; k < diffusionSteps; ++k) {
    effect.SetFloat(variables_.dScale, 1.0f - static_cast<float>(k) / static_cast<float>(diffusionSteps));
    device_.UnbindInputs();
    const gfx::Texture* targets[3] = {&t.colorPair[1 - pingIndex], &t.noiseColorPair[1 - noiseColor],
                                      &t.noiseAttributePair[1 - noiseAttribute]};
    device_.SetTargets(std::span(targets).first(noise ? 3 : 1));
    device_.SetViewport(viewport);
    effect.SetTexture(variables_.inTex[0], &t.colorPair[pingIndex]);
    effect.SetTexture(variables_.inTex[1], &t.curveTarget1);
    effect.SetTexture(variables_.inTex[2], noise ? &t.noiseColorPair[noiseColor] : nullptr);
    effect.SetTexture(variables_.inTex[3], noise ? &t.noiseAttributePair[noiseAttribute] : nullptr);
    const bool antiAlias = antiAliasLast && !idMode && k == diffusionSteps - 1;
    effect.SetFloat(variables_.antiAlias, antiAlias ? 1.0f : 0.0f);
    effect.SetTexture(variables_.diffTex, antiAlias ? &t.curveTarget2 : nullptr);
    DrawQuadPass(diffuse, diffusePass);
    pingIndex = 1 - pingIndex;
    if (noise) {
      noiseColor = 1 - noiseColor;
      noiseAttribute = 1 - noiseAttribute;
    }
  }
  effect.SetFloat(variables_.antiAlias, 0.0f);
}

Colorization::ImageRenderKey Colorization::CurrentImageRenderKey() const {
  return {VertexModeFor(idMode, selectedColorID),
          piecesHash_,
          curveVertexCount_,
          viewScale,
          viewPan[0],
          viewPan[1],
          diffusionSteps,
          curveSpaceWidth,
          curveSpaceHeight};
}

void Colorization::RenderImageDiffusion(const model::CurveSet& set) {
  if (!ready_) return;
  std::optional<ImageRenderKey> key;
  if (geometryDirty && !curveMeshes_.empty()) {
    // The mesh is refilled as the key is found: a render left out keeps it,
    // so the next one need not refill it again.
    const bool filled = RefillCurveVertices(set);
    geometryDirty = false;
    if (filled) {
      key = CurrentImageRenderKey();
      if (imageRender_ == key || (identifierCopy_ && identifierCopy_->key == key && RestoreIdentifiers())) {
        pingIndex = imageRenderMember_;
        ++reusedImageRenders_;
        return;
      }
    }
  }
  imageRender_.reset();
  gfx::TargetScope scope(device_);
  int noiseCurrent[2] = {0, 0};
  RenderCurvesAndDiffuse(set, imageSet_, imageViewport, true, diffuseImageNoise, false, noiseCurrent);
  device_.UnbindInputs();
  if (key) {
    imageRender_ = key;
    imageRenderMember_ = pingIndex;
    if (key->mode == VertexMode::kIdentifier) KeepIdentifiers(*key);
  }
}

// Copies the identifier render to main memory, so that it can come back after a render in another
// mode has overwritten the targets.
void Colorization::KeepIdentifiers(const ImageRenderKey& key) {
  // The old copy goes first, so that its memory is free when the room for the new one is checked.
  identifierCopy_.reset();
  // Two textures of 16 bytes a pixel: 25,600,000 bytes for an image of 1000 x 800. The factors are
  // widened before multiplying so that a large image does not overflow an int.
  const uint64_t bytes =
      uint64_t{2} * 16 * static_cast<uint64_t>(imageSet_.width) * static_cast<uint64_t>(imageSet_.height);
  // Without the room the render is simply drawn again when asked for.
  if (!core::CheckMemory("a copy of the identifier render", bytes)) return;
  IdentifierCopy copy{key, device_.ReadBack(imageSet_.colorPair[pingIndex]), device_.ReadBack(imageSet_.curveTarget1)};
  identifierCopy_ = std::move(copy);
}

// Uploads the saved pixels into the member that is current now, which need not be the one they
// were read from. A failure drops the copy and returns false; the caller then resets imageRender_
// and draws, so a half-finished upload is not taken for a render.
bool Colorization::RestoreIdentifiers() {
  const int member = pingIndex;
  if (!device_.UploadTexture(imageSet_.colorPair[member], gfx::AsBytes(identifierCopy_->entries)) ||
      !device_.UploadTexture(imageSet_.curveTarget1, gfx::AsBytes(identifierCopy_->info))) {
    identifierCopy_.reset();
    return false;
  }
  imageRender_ = identifierCopy_->key;
  imageRenderMember_ = member;
  return true;
}

// Holds what the pane picture depends on. The generation number stands in for the vertices, which
// saves hashing them each frame.
Colorization::PaneKey Colorization::CurrentPaneKey() const {
  return {geometryGeneration_, viewScale,        viewPan[0],      viewPan[1],       diffusionSteps,
          noiseAmplifier,      splattingDensity, curveSpaceWidth, curveSpaceHeight, idMode,
          selectedColorID,     paneWidth,        paneHeight};
}

void Colorization::RenderPaneDiffusion(const model::CurveSet& set) {
  if (!ready_ || !paneSet_.valid()) return;
  if (geometryDirty) {
    // The mesh first: a refill that changes nothing leaves the picture.
    UpdateCurveVertices(set);
    geometryDirty = false;
  }
  const PaneKey key = CurrentPaneKey();
  if (cachePane && paneKey_ == key) return;
  gfx::TargetScope scope(device_);
  RenderTargets& t = paneSet_;
  if (curveMeshes_.empty()) {
    // Nothing to draw: an empty picture rather than the last one's leftovers.
    for (gfx::Texture& c : t.colorPair) device_.ClearColor(c, {-1, -1, -1, -1});
    paneCurrent_ = pingIndex;
    paneKey_ = key;
    return;
  }
  int noiseCurrent[2] = {0, 0};
  // Without the amplifier, or without any noise colour, the noise pass
  // would show the colours alone: it is left out, and the noise pairs need
  // not be diffused (the key redraws once the amplifier or the set changes).
  const bool showNoise = noiseAmplifier != 0.0f && hasNoise_;
  // Antialiasing of the curves' edges: in a colour render the last
  // diffusion step's, which keeps the lines' pixels; else a pass of its own.
  const bool antiAliasInDiffusion = !idMode && diffusionSteps > 0;
  RenderCurvesAndDiffuse(set, t, paneViewport, false, showNoise, antiAliasInDiffusion, noiseCurrent);
  int& noiseColor = noiseCurrent[0];
  int& noiseAttribute = noiseCurrent[1];
  gfx::Effect& effect = *effect_;

  const gfx::Texture* colorOnly[1] = {&t.colorPair[1 - pingIndex]};
  if (!antiAliasInDiffusion) {
    device_.UnbindInputs();
    device_.SetTargets(colorOnly);
    device_.SetViewport(paneViewport);
    effect.SetTexture(variables_.inTex[0], &t.colorPair[pingIndex]);
    effect.SetTexture(variables_.inTex[1], &t.curveTarget2);
    effect.SetTexture(variables_.diffTex, &t.curveTarget1);
    for (int p = 0; p < effect.PassCount(techniques_.lineAntiAlias); ++p) DrawQuadPass(techniques_.lineAntiAlias, p);
    pingIndex = 1 - pingIndex;
  }

  // Blur, twice in each direction; each vertical pass keeps the scale of the
  // horizontal pass before it. Without any blur in the set each pass would
  // copy its pixels unchanged (the shader keeps a pixel whose blur is 0), so
  // they are left out: an even number of passes, the pairs' roles stay.
  const int blurPasses = hasBlur_ ? 4 : 0;
  effect.SetFloat(variables_.scale, viewScale);
  effect.SetVector(variables_.pan, viewPan);
  effect.SetFloat(variables_.diffX, static_cast<float>(paneWidth));
  effect.SetFloat(variables_.diffY, static_cast<float>(paneHeight));
  const struct {
    gfx::Technique technique;
    std::optional<float> scale;
  } blurs[] = {{techniques_.blurHorizontal, 1.0f},
               {techniques_.blurVertical, std::nullopt},
               {techniques_.blurHorizontal, 0.73f},
               {techniques_.blurVertical, std::nullopt}};
  for (const auto& blur : std::span(blurs).first(static_cast<size_t>(blurPasses))) {
    if (blur.scale) effect.SetFloat(variables_.dScale, *blur.scale);
    device_.UnbindInputs();
    const gfx::Texture* targets[3] = {&t.colorPair[1 - pingIndex], &t.noiseColorPair[1 - noiseColor],
                                      &t.noiseAttributePair[1 - noiseAttribute]};
    // Without the noise shown the noise pairs are left as they are.
    device_.SetTargets(std::span(targets).first(showNoise ? 3 : 1));
    device_.SetViewport(paneViewport);
    effect.SetTexture(variables_.inTex[0], &t.colorPair[pingIndex]);
    effect.SetTexture(variables_.inTex[1], showNoise ? &t.noiseColorPair[noiseColor] : nullptr);
    effect.SetTexture(variables_.inTex[2], showNoise ? &t.noiseAttributePair[noiseAttribute] : nullptr);
    DrawQuadPass(blur.technique, showNoise ? kBlurWithNoise : kBlurColor);
    pingIndex = 1 - pingIndex;
    if (showNoise) {
      noiseColor = 1 - noiseColor;
      noiseAttribute = 1 - noiseAttribute;
    }
  }

  // Procedural noise over the colour.
  if (!showNoise) {
    paneCurrent_ = pingIndex;
    paneKey_ = CurrentPaneKey();
    device_.UnbindInputs();
    return;
  }
  device_.UnbindInputs();
  colorOnly[0] = &t.colorPair[1 - pingIndex];
  device_.SetTargets(colorOnly);
  device_.SetViewport(paneViewport);
  const float noPan[2] = {0.0f, 0.0f};
  effect.SetFloat(variables_.scale, 1.0f);
  effect.SetVector(variables_.pan, noPan);
  effect.SetFloat(variables_.dScale, viewScale);
  effect.SetVector(variables_.dPan, viewPan);
  const float imageScale[2] = {static_cast<float>(paneWidth) / curveSpaceWidth,
                               static_cast<float>(paneHeight) / curveSpaceHeight};
  effect.SetVector(variables_.imageScale, imageScale);
  effect.SetFloat(variables_.colorID, noiseAmplifier);
  effect.SetFloat(variables_.gaborDensity, splattingDensity);
  effect.SetTexture(variables_.inTex[0], &t.colorPair[pingIndex]);
  effect.SetTexture(variables_.inTex[1], &t.noiseColorPair[noiseColor]);
  effect.SetTexture(variables_.inTex[2], &t.noiseAttributePair[noiseAttribute]);
  DrawQuadPass(techniques_.displayNoise, 0);
  pingIndex = 1 - pingIndex;
  paneCurrent_ = pingIndex;
  // The key of the geometry as drawn (the render may have updated it).
  paneKey_ = CurrentPaneKey();
  device_.UnbindInputs();
}

// Common start of the fit passes. The noise effect has variables of its own, so the size set in
// the other effect by SetTargetSize does not reach it.
void Colorization::BeginImageQuadPass(std::span<const gfx::Texture* const> targets) {
  device_.UnbindInputs();
  device_.SetTargets(targets);
  device_.SetViewport(imageViewport);
  noiseEffect_->SetFloat(noiseVariables_.diffX, imageWidth);
  noiseEffect_->SetFloat(noiseVariables_.diffY, imageHeight);
}

void Colorization::DrawNoisePass(gfx::Technique technique) {
  noiseEffect_->ApplyPass(technique, 0);
  device_.Draw(quadMesh_, gfx::Topology::kTriangleList, 6);
}

// Reads the source image and the current colours and writes the other member of all three pairs.
// pingIndex stays as it is, so the render remains current for further fits and the result lies in
// member 1 - pingIndex.
bool Colorization::RunNoiseColorFit() {
  if (!ready_) return false;
  // The pass overwrites this colour member, which RenderImageDiffusion could otherwise still take
  // for a finished render.
  ForgetIdentifiersIn(1 - pingIndex);
  gfx::TargetScope scope(device_);
  RenderTargets& t = imageSet_;
  const int g = pingIndex;
  const gfx::Texture* targets[3] = {&t.colorPair[1 - g], &t.noiseColorPair[1 - g], &t.noiseAttributePair[1 - g]};
  BeginImageQuadPass(targets);
  noiseEffect_->SetTexture(noiseVariables_.inTex[0], &sourceImageView_);
  noiseEffect_->SetTexture(noiseVariables_.inTex[1], &t.colorPair[g]);
  DrawNoisePass(techniques_.getNoiseColorFit);
  device_.UnbindInputs();
  return true;
}

bool Colorization::RunGaborFit(float size, std::span<const float> rotationsRad) {
  if (!ready_ || rotationsRad.empty() || rotationsRad.size() > 12) return false;
  ForgetIdentifiersIn(1 - pingIndex);
  gfx::TargetScope scope(device_);
  RenderTargets& t = imageSet_;
  const int g = pingIndex;
  // The identifier image with the lines marked, for the taps' tests.
  const gfx::Texture* marked[1] = {&t.noiseAttributePair[0]};
  BeginImageQuadPass(marked);
  noiseEffect_->SetTexture(noiseVariables_.inTex[1], &t.colorPair[g]);
  noiseEffect_->SetTexture(noiseVariables_.inTex[2], &t.curveTarget1);
  DrawNoisePass(techniques_.markLineTaps);
  const gfx::Texture* targets[1] = {&t.colorPair[1 - g]};
  BeginImageQuadPass(targets);
  noiseEffect_->SetTexture(noiseVariables_.inTex[0], &sourceImageView_);
  noiseEffect_->SetTexture(noiseVariables_.inTex[1], &t.colorPair[g]);
  noiseEffect_->SetTexture(noiseVariables_.inTex[2], &t.curveTarget1);
  noiseEffect_->SetTexture(noiseVariables_.inTex[3], &t.noiseAttributePair[0]);
  noiseEffect_->SetFloat(noiseVariables_.dScale, size);
  std::array<float, 12> angles{};
  std::copy(rotationsRad.begin(), rotationsRad.end(), angles.begin());
  for (size_t i = 0; i < 3; ++i) {
    noiseEffect_->SetVector(noiseVariables_.gaborAngles[i], std::span<const float>(angles).subspan(4 * i, 4));
  }
  noiseEffect_->SetFloat(noiseVariables_.gaborCount, static_cast<float>(rotationsRad.size()));
  DrawNoisePass(techniques_.getGaborFit);
  device_.UnbindInputs();
  noiseEffect_->SetTexture(noiseVariables_.inTex[3], nullptr);
  return true;
}

// Combines the latest fit with the merge so far in noise member mergeIndex and writes the other
// member, so the caller alternates the index: after a call with 0 the merged result is in 1. No
// colour member is written, so a remembered image render stays valid.
bool Colorization::MergeGaborResult(int mergeIndex) {
  if (!ready_ || (mergeIndex != 0 && mergeIndex != 1)) return false;
  gfx::TargetScope scope(device_);
  RenderTargets& t = imageSet_;
  const gfx::Texture* targets[1] = {&t.noiseColorPair[1 - mergeIndex]};
  BeginImageQuadPass(targets);
  noiseEffect_->SetTexture(noiseVariables_.inTex[0], &t.colorPair[1 - pingIndex]);
  noiseEffect_->SetTexture(noiseVariables_.inTex[1], &t.noiseColorPair[mergeIndex]);
  DrawNoisePass(techniques_.mergeGaborResult);
  device_.UnbindInputs();
  return true;
}

// Reads the merged result from the member the last MergeGaborResult wrote. It overwrites colour
// member 1 - pingIndex, where the last fit lies, so that fit must have been merged before.
bool Colorization::RunGaborVariance(int mergedIndex) {
  if (!ready_ || (mergedIndex != 0 && mergedIndex != 1)) return false;
  ForgetIdentifiersIn(1 - pingIndex);
  gfx::TargetScope scope(device_);
  RenderTargets& t = imageSet_;
  const int g = pingIndex;
  const gfx::Texture* targets[1] = {&t.colorPair[1 - g]};
  BeginImageQuadPass(targets);
  noiseEffect_->SetTexture(noiseVariables_.inTex[0], &t.noiseColorPair[mergedIndex]);
  noiseEffect_->SetTexture(noiseVariables_.inTex[1], &t.colorPair[g]);
  DrawNoisePass(techniques_.getGaborVariance);
  device_.UnbindInputs();
  return true;
}

// Draws the finished pane picture into whichever targets are bound at the time and puts the
// caller's viewport back afterwards. It renders nothing new, so RenderPaneDiffusion has to come
// first.
void Colorization::DisplayDiffusionImage(const gfx::Viewport& viewport) {
  if (!ready_ || !paneSet_.valid()) return;
  const gfx::Viewport saved = device_.viewport();
  device_.SetViewport(viewport);
  effect_->SetTexture(variables_.diffTex, &paneColor());
  effect_->SetFloat(variables_.dScale, 0.0f);
  effect_->SetFloat(variables_.scale, 1.0f);
  const float noPan[2] = {0.0f, 0.0f};
  effect_->SetVector(variables_.pan, noPan);
  for (int p = 0; p < effect_->PassCount(techniques_.displayDiffusionImage); ++p) {
    DrawQuadPass(techniques_.displayDiffusionImage, p);
  }
  device_.SetViewport(saved);
}

// Draws the meshes as they are, with the current view. A pending geometry change is not applied
// here; that happens in the next render.
void Colorization::ShowCurves(const gfx::Viewport& viewport) {
  if (!ready_ || curveMeshes_.empty()) return;
  const gfx::Viewport saved = device_.viewport();
  device_.SetViewport(viewport);
  effect_->SetFloat(variables_.scale, viewScale);
  effect_->SetVector(variables_.pan, viewPan);
  effect_->ApplyPass(techniques_.showCurves, 0);
  DrawCurveMeshes();
  device_.SetViewport(saved);
}

// Shows the picker bitmaps, with the picker's number telling the shader which one is meant.
void Colorization::DisplayPalette(const gfx::Viewport& viewport, Picker picker,
                                  const std::optional<std::array<float, 2>>& marker) {
  if (!ready_) return;
  const gfx::Viewport saved = device_.viewport();
  device_.SetViewport(viewport);
  effect_->SetFloat(variables_.scale, 1.0f);
  const float noPan[2] = {0.0f, 0.0f};
  effect_->SetVector(variables_.pan, noPan);
  for (size_t i = 0; i < pickerViews_.size(); ++i) {
    // Picker i goes to texture slot i, so there can be no more pickers than the four slots. A
    // missing bitmap is bound as null to keep a texture of an earlier pass out of its slot.
    effect_->SetTexture(variables_.inTex[i], pickerViews_[i].valid() ? &pickerViews_[i] : nullptr);
  }
  effect_->SetFloat(variables_.colorID, static_cast<float>(static_cast<int>(picker)));
  // Without a marker it is placed far outside the picker.
  const float where[2] = {marker ? (*marker)[0] : -10.0f, marker ? (*marker)[1] : -10.0f};
  // Borrows imageScale for the marker's position. The next render puts the real scale back through
  // SetTargetSize.
  effect_->SetVector(variables_.imageScale, where);
  DrawQuadPass(techniques_.displayPalette, 0);
  device_.SetViewport(saved);
}

// Empties the set before reading, so the old curves are gone even if the file cannot be read.
bool Colorization::LoadCurveSetXML(model::CurveSet& set, const std::string& path) {
  set.curves.clear();
  core::Result<model::CurveFile> file = model::ReadCurveSetXML(path);
  int width = 0, height = 0;
  if (file) {
    set = std::move(file->set);
    // The fraction is cut off: a width of 512.7 becomes 512.
    width = static_cast<int>(file->curveSpaceWidth);
    height = static_cast<int>(file->curveSpaceHeight);
  }
  // Runs after a failure too, with an empty set and a size of 0, so that meshes and counters do
  // not keep describing the former curves.
  RefreshCurves(set, width, height);
  return file.ok();
}

// Writes the curve space size and curve count of the last RefreshCurves, so a set that has changed
// shape needs a refresh before it is saved. Only success or failure is returned, without the
// reason.
bool Colorization::SaveCurveSetXML(const model::CurveSet& set, const std::string& path) const {
  return model::WriteCurveSetXML(path, set, curveSpaceWidth, curveSpaceHeight, curveCount).ok();
}

// Uses the same size and count as SaveCurveSetXML, and therefore needs the same refresh
// beforehand, but returns the text without touching a file.
std::string Colorization::CurveSetXMLText(const model::CurveSet& set) const {
  return model::FormatCurveSetXML(set, curveSpaceWidth, curveSpaceHeight, curveCount);
}

}  // namespace render
