// Colorization: the diffusion renderer. It owns the colorize effect and the
// noise estimation's effect, two sets
// of float render targets (one of the source image's size for the estimation
// steps, one of the pane's size for the screen), the full-screen quad, the
// curve mesh, the source image and the picker bitmaps, and the counters
// derived from the curve set.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gfx/device.h"
#include "gfx/effect.h"
#include "gfx/image_file.h"
#include "model/curve_set.h"
#include "render/curve_geometry.h"

namespace render {

// The textures of one target set; pairs are read by one pass and written by
// the next, alternately.
struct RenderTargets {
  int width = 0;
  int height = 0;
  std::array<gfx::Texture, 2> colorPair;
  gfx::Texture curveTarget1;
  gfx::Texture curveTarget2;
  std::array<gfx::Texture, 2> noiseColorPair;
  std::array<gfx::Texture, 2> noiseAttributePair;
  gfx::Texture depthTarget;
  // The curve pass's own: the piece each line pixel shows (kR32Uint), and
  // the seed nearest to every cell of 2 x 2 pixels as the jump flooding
  // finds it (kRg32Uint, a texel a cell: the seed pixel and the point it is
  // measured from).
  gfx::Texture pieceTarget;
  // The lines' keys (kR32Uint): the piece each pixel's line shows, as the
  // splat of one part of the curve geometry leaves it.
  gfx::Texture lineKeys;
  std::array<gfx::Texture, 2> nearestPair;

  bool valid() const { return width > 0 && depthTarget.valid(); }
};

// Where the renderer's files are found (through the media search).
inline constexpr const char* kColorizeEffectPath = "effects/Effect_Colorize.fx";

// Vertices of one part of the curve geometry (224 MiB of 112-byte vertices,
// about 21 000 segments); an even number, so a part holds whole lines.
inline constexpr size_t kCurveMeshPartVertices = size_t{1} << 21;
// Vertices built on the CPU at a time and written to the meshes (7 MiB).
inline constexpr size_t kCurveVertexRun = size_t{1} << 16;
inline constexpr const char* kNoiseEstimationEffectPath = "effects/Effect_NoiseEstimation.fx";
inline constexpr const char* kPickerPaths[3] = {"Media/ColorPicker3.bmp", "Media/NoisePicker.bmp",
                                                "Media/NoisePicker2.bmp"};

// The pickers DisplayPalette draws; the number is the effect's g_colorID.
enum class Picker { kColorField = 0, kLevelScale = 1, kOrientationDial = 2, kNoiseShape = 3 };

class Colorization {
 public:
  // Builds the renderer for a source image file. Failures do not stop the
  // program: an effect that cannot be loaded or compiled, the colorize effect
  // or the noise estimation's, leaves effectError() with the compiler's text
  // (for the "Error" box); a source image or colour picker that cannot be
  // read leaves an "(ERROR) : " line. Either way the object is not ready()
  // and every render draws nothing. Both effects are loaded here, so that a
  // broken installation shows at start rather than at the first noise fit.
  // `effectPath` and `noiseEffectPath` are found through the media search.
  static std::unique_ptr<Colorization> Create(gfx::Device& device, const std::string& imagePath,
                                              const std::string& effectPath = kColorizeEffectPath,
                                              const std::string& noiseEffectPath = kNoiseEstimationEffectPath);
  // The same with the source image given in memory (the command-line tool's
  // neutral image).
  static std::unique_ptr<Colorization> Create(gfx::Device& device, gfx::ImageRgbaF image,
                                              const std::string& effectPath = kColorizeEffectPath,
                                              const std::string& noiseEffectPath = kNoiseEstimationEffectPath);

  Colorization(const Colorization&) = delete;
  Colorization& operator=(const Colorization&) = delete;
  ~Colorization();

  bool ready() const { return ready_; }
  const std::string& effectError() const { return effectError_; }

  // Replaces the pane set with one of width x height pixels.
  void CreatePaneTargets(int width, int height);

  // The pane's picture of `set` at the image set's size (as RenderPaneDiffusion
  // draws it in a pane of that size, with the current view and settings),
  // drawn in the image set's own targets and read back as RGBA floats: no
  // second set of image-sized targets. The image set's last render is gone
  // afterwards (the next image render draws again); the pane set is untouched.
  std::vector<float> RenderPanePictureInImageTargets(const model::CurveSet& set);

  // Recounts the set (curve space W x H) and rebuilds the curve mesh.
  void RefreshCurves(const model::CurveSet& set, int width, int height);
  // The mesh in normal mode and curveSamplePoints, from scratch.
  void BuildCurveMesh(const model::CurveSet& set);
  // Draws every part of the curve geometry with the pass applied.
  void DrawCurveMeshes();
  // Draws the ends of every part's pieces into pieceEnds_ for the current
  // view and target size; restores the device's targets and viewport.
  void DrawPieceEnds();
  // Draws `technique` once per part of the curve geometry into `target`
  // alone (the variable `input`, by which later passes read it, unbound
  // meanwhile); restores the device's targets and viewport.
  void DrawPartsInto(gfx::Texture& target, gfx::Variable input, gfx::Technique technique);
  // The part's number, vertices and first piece, as every per-part pass
  // reads them.
  void SetPartValues(size_t part);
  // The lines of every part into the bound curve targets of `t`: the part's
  // pieces splatted into t.lineKeys, then the lines pass of `technique`
  // over the whole target; with `edgeSeeds`, the edge seeds as well.
  void DrawLines(RenderTargets& t, gfx::Technique technique, bool edgeSeeds);
  // The band pass of `technique` once per part.
  void DrawBand(gfx::Technique technique);
  // Refills the mesh's vertices in the current mode (idMode, selectedColorID).
  void UpdateCurveVertices(const model::CurveSet& set);
  // How many renders of the image set were left out because it held the
  // same one (for tests and timings).
  int reusedImageRenders() const { return reusedImageRenders_; }

  // Curve pass and diffusionSteps diffusion iterations into the image set.
  // With geometryDirty set, the render is left out when the image set holds
  // the render of the same mode, pieces (places and side values: colours
  // and blur, or colour IDs and weights), view and steps already, or, in
  // identifier mode, when the last identifier render was of them: its copy
  // is put back. The estimation steps ask for the same render several times
  // (the identifiers of unchanged curves with colour renders in between,
  // the colours a fit has just drawn). Only the current colour member and
  // curveTarget1 (what the estimation steps read) are sure to be the
  // render's then; the noise pairs, read by none of them after an image
  // render, may hold what later passes left there.
  void RenderImageDiffusion(const model::CurveSet& set);
  // The same into the pane set, then antialiasing, blur and noise.
  void RenderPaneDiffusion(const model::CurveSet& set);
  // Shows the current pane colour in the viewport of the bound target.
  void DisplayDiffusionImage(const gfx::Viewport& viewport);
  // Draws the curve lines over the viewport of the bound target with the
  // view transform (the "Show curves" overlay).
  void ShowCurves(const gfx::Viewport& viewport);
  // Shows `picker` in the viewport of the bound target, with its marker in
  // picker units (row 0 at the top), or without one.
  void DisplayPalette(const gfx::Viewport& viewport, Picker picker, const std::optional<std::array<float, 2>>& marker);

  // Noise estimation passes on the image set, from the noise estimation's
  // effect. Each draws the full-screen quad
  // in imageViewport with the current colorPair member (pingIndex) as the
  // identifier image of the last identifier render, leaves pingIndex and the
  // pairs' roles unchanged, unbinds the shader inputs first and restores the
  // device's targets and viewport. Each returns false, drawing nothing, when
  // the renderer is not ready (or for a bad index). Results are
  // read back by the caller from imageSet().
  //
  // GetNoiseColorFit into colorPair[1 - pingIndex], noiseColorPair[1 - g]
  // and noiseAttributePair[1 - g] (g = pingIndex for all three), from the
  // source image and the identifier image.
  bool RunNoiseColorFit();
  // GetGaborFit into colorPair[1 - pingIndex], from the source image, the
  // identifier image and the distance map (MarkLineTaps first puts the
  // identifier image with the lines marked in noiseAttributePair[0], which
  // the taps read): the Gabor candidates of one size at the orientations
  // `rotationsRad` (1 to 12) in one pass, the best per pixel, the first of
  // equal responses. False, drawing nothing, for another number of
  // orientations or a renderer that is not ready.
  bool RunGaborFit(float size, std::span<const float> rotationsRad);
  // MergeGaborResult into noiseColorPair[1 - mergeIndex] alone, from the
  // fresh response colorPair[1 - pingIndex] and noiseColorPair[mergeIndex].
  bool MergeGaborResult(int mergeIndex);
  // GetGaborVariance into colorPair[1 - pingIndex] alone, from the merged
  // responses noiseColorPair[mergedIndex] and the identifier image.
  bool RunGaborVariance(int mergedIndex);

  // Empties the set and reads a curve file into it, then refreshes; a file
  // that cannot be read leaves the set empty and every counter 0.
  bool LoadCurveSetXML(model::CurveSet& set, const std::string& path);
  // Writes the set to a curve file (replacing it only when complete).
  bool SaveCurveSetXML(const model::CurveSet& set, const std::string& path) const;
  // The text SaveCurveSetXML would write for the set now.
  std::string CurveSetXMLText(const model::CurveSet& set) const;

  // The current member of the colour pair of each set (the latest result).
  const gfx::Texture& imageColor() const { return imageSet_.colorPair[pingIndex]; }
  // The pane's picture of the last RenderPaneDiffusion (later image-set work
  // moves pingIndex, not this).
  const gfx::Texture& paneColor() const { return paneSet_.colorPair[paneCurrent_]; }
  const RenderTargets& imageSet() const { return imageSet_; }
  const RenderTargets& paneSet() const { return paneSet_; }
  gfx::Device& device() { return device_; }

  // Settings and counters; the names are the shell's and the estimation
  // steps' vocabulary.
  std::vector<float> imagePixels;        // source image, RGBA, row 0 at the top
  std::vector<float> colorPickerPixels;  // 256 x 256 RGBA of the colour picker
  gfx::Viewport imageViewport;
  gfx::Viewport paneViewport;
  float imageWidth = 0.0f;
  float imageHeight = 0.0f;
  int paneWidth = 0;
  int paneHeight = 0;
  int diffusionSteps = 8;
  // Defect-correction rounds of the colour fit after its single solve: each
  // renders the fitted colours, fits the residual and adds the correction,
  // stopping early once the residual no longer falls. 0 is the plain solve.
  int fitRefinements = 0;
  float viewScale = 1.0f;
  float viewPan[2] = {0.0f, 0.0f};
  bool showCurves = false;
  int curveCount = 0;
  int segmentCount = 0;
  float lineSteps = 5.0f;
  // Vertices of one part of the curve geometry (even, at most
  // kCurveMeshPartVertices, and fewer where the device's buffer textures
  // cannot hold a part); read by RefreshCurves. Smaller only in tests,
  // which draw small sets in many parts.
  size_t curveMeshPartVertices = kCurveMeshPartVertices;
  float curveSpaceWidth = 0.0f;
  float curveSpaceHeight = 0.0f;
  int pingIndex = 0;
  int selectedColorID = -1;
  int colorCount = 0;
  float brushSize = 1.0f;
  bool geometryDirty = false;
  // With cachePane, RenderPaneDiffusion draws nothing when nothing it
  // depends on changed since it last drew (the curves' geometry, the view,
  // the diffusion and noise settings, the render mode, the pane): the
  // window redraws its overlays over the picture it has. Off, every call
  // renders (the command-line tool's frames).
  bool cachePane = false;
  // With diffuseImageNoise set, RenderImageDiffusion diffuses the noise
  // colour and attributes along with the colours; off, which is all the
  // estimation steps need, the image set's noise pairs keep the band's first
  // guess (the nearest curve's values) and each step costs a third. The
  // pane always diffuses them; identifier renders never do.
  bool diffuseImageNoise = false;
  bool idMode = false;
  float noiseAmplifier = 1.0f;
  float splattingDensity = 46.0f;
  std::vector<model::ColorPoint*> selectedPoints;
  std::vector<float> selectedWeights;
  std::vector<std::array<float, 4>> selectedOriginals;
  std::vector<std::array<float, 4>> selectedBlends;
  float pickerCursor[2] = {0.0f, 0.0f};
  float palettePick[2] = {0.0f, 0.0f};
  float pickedColor[3] = {0.0f, 0.0f, 0.0f};
  std::vector<CurveSamplePoint> curveSamplePoints;

 private:
  explicit Colorization(gfx::Device& device);
  void Construct(std::optional<gfx::ImageRgbaF> image, const std::string& imagePath, const std::string& effectPath,
                 const std::string& noiseEffectPath);
  // Loads both effects and finds their techniques and variables; false, with
  // effectError_ set and said once, when either cannot be used.
  bool LoadEffects(const std::string& effectPath, const std::string& noiseEffectPath);
  bool CreateTargets(RenderTargets& set, int width, int height);
  // The preamble, curve pass and diffusion shared by both renders; the
  // noise pairs are diffused with the colours when diffuseNoise is set and
  // the mode is colour. With antiAliasLast (colour mode, at least one step)
  // the last step also antialiases the lines' pixels, the pane's LineAntiAlias
  // pass folded into it.
  void RenderCurvesAndDiffuse(const model::CurveSet& set, RenderTargets& targets, const gfx::Viewport& viewport,
                              bool clearColor, bool diffuseNoise, bool antiAliasLast, int noiseCurrent[2]);
  void DrawQuadPass(gfx::Technique technique, int pass);
  // Builds the vertices of the current mode (idMode, selectedColorID) a run
  // at a time into the meshes; false, with a message, when they no longer
  // fit the mesh.
  bool RefillCurveVertices(const model::CurveSet& set);
  // Builds the vertices in `mode` into the meshes (of curveVertexCount_
  // vertices in all), with curveBounds_ and piecesHash_; false, with a
  // message, when the device refuses them. With onlyChanged, the curves
  // whose data, place in the meshes and mode are those of their last build
  // keep the vertices they have (an edit of a few curves writes theirs);
  // `wrote`, when given, tells whether any curve's vertices were written.
  bool FillCurveVertices(const model::CurveSet& set, VertexMode mode, int32_t selected,
                         std::vector<CurveSamplePoint>* samples, bool onlyChanged, bool* wrote = nullptr);
  // The vertices of the geometry in part `part` (its mesh may hold more).
  int PartVertexCount(size_t part) const;
  void SetTargetSize(const RenderTargets& targets);
  // Whether a piece of the curve geometry may come within kEdgeSeedMargin
  // pixels of the edge of `targets` (or past it) under the view transform:
  // only then can the lines seed the flooding from the edge.
  bool MaySeedFromTheEdge(const RenderTargets& targets) const;
  // Binds `targets` of the image set and the quad state shared by the noise
  // estimation passes (the image size).
  void BeginImageQuadPass(std::span<const gfx::Texture* const> targets);
  // Draws the full-screen quad with the noise estimation's technique.
  void DrawNoisePass(gfx::Technique technique);

  gfx::Device& device_;
  bool ready_ = false;
  std::string effectError_;
  gfx::Mesh quadMesh_;
  // The curve geometry in parts of at most curveMeshPartVertices vertices,
  // in vertex order, so that no buffer passes what the device takes.
  std::vector<gfx::Mesh> curveMeshes_;
  // The ends of every part's pieces in target pixels, a texel a piece, part
  // p's from texel p * partVertices_ / 2 on; drawn before every lines pass.
  gfx::Texture pieceEnds_;
  // The curve geometry's bounds in mesh coordinates: lowest x and y, then
  // highest.
  std::array<float, 4> curveBounds_{};
  // Each part's vertices as the band pass and the lines read them.
  std::vector<gfx::Texture> curveVertexTextures_;
  size_t partVertices_ = kCurveMeshPartVertices;
  // Whether any colour point of the drawn curves has a blur, as of the last
  // mesh build or update.
  bool hasBlur_ = false;
  // Whether any of them has a noise colour, as of the same.
  bool hasNoise_ = false;
  int64_t curveVertexCount_ = 0;
  // Counts every change of the curve geometry, for the pane cache.
  uint64_t geometryGeneration_ = 0;
  // What the pane's picture was drawn from, and which member of its colour
  // pair holds it.
  struct PaneKey {
    uint64_t geometry;
    float viewScale, panX, panY;
    int32_t diffusionSteps;
    float noiseAmplifier, splattingDensity, curveSpaceWidth, curveSpaceHeight;
    bool idMode;
    int32_t selectedColorID;
    int paneWidth, paneHeight;
    bool operator==(const PaneKey&) const = default;
  };
  PaneKey CurrentPaneKey() const;
  std::optional<PaneKey> paneKey_;
  // What the image set's last render was drawn from, while its
  // targets still hold it, and the colour member it is in.
  struct ImageRenderKey {
    VertexMode mode;
    uint64_t pieces;  // hash of the vertices' places, side values and neighbours
    int64_t vertexCount;
    float viewScale, panX, panY;
    int32_t diffusionSteps;
    float curveSpaceWidth, curveSpaceHeight;
    bool operator==(const ImageRenderKey&) const = default;
  };
  ImageRenderKey CurrentImageRenderKey() const;
  // Before a pass writes the image set's colour member `member`.
  void ForgetIdentifiersIn(int member) {
    if (member == imageRenderMember_) imageRender_.reset();
  }
  std::optional<ImageRenderKey> imageRender_;
  // The last identifier render's entries and curve pass information
  // (curveTarget1), read back as it was drawn: put back into the image set
  // when the same render is asked for after other renders drew over it.
  struct IdentifierCopy {
    ImageRenderKey key;
    std::vector<float> entries, info;
  };
  std::optional<IdentifierCopy> identifierCopy_;
  void KeepIdentifiers(const ImageRenderKey& key);
  // Uploads the copy into the current colour member and curveTarget1; false
  // (dropping the copy) when the device refuses.
  bool RestoreIdentifiers();
  int imageRenderMember_ = 0;
  int reusedImageRenders_ = 0;
  int paneCurrent_ = 0;
  RenderTargets imageSet_;
  RenderTargets paneSet_;
  gfx::Texture sourceImageView_;
  std::array<gfx::Texture, 3> pickerViews_;
  std::optional<gfx::Effect> effect_;
  std::optional<gfx::Effect> noiseEffect_;

  struct Techniques {
    gfx::Technique drawCurves, drawCurvesSingle, nearestCurve, splatLines, pieceEnds, showCurves, diffuse,
        diffuseSingle, displayNoise, blurHorizontal, blurVertical, lineAntiAlias, displayDiffusionImage, displayPalette;
    // Of the noise estimation's effect.
    gfx::Technique getGaborFit, markLineTaps, mergeGaborResult, getGaborVariance, getNoiseColorFit;
  } techniques_{};

  struct Variables {
    std::array<gfx::Variable, 4> inTex;
    gfx::Variable antiAlias, diffTex, diffX, diffY, scale, dScale, pan, dPan, imageScale, colorID, gaborDensity;
    gfx::Variable part, jumpStep, pieceTex, nearestTex, curveVertices, lineKeys, edgeSeeds;
    gfx::Variable pieceEndsTex, pieceBase;
  } variables_{};
  // The noise estimation's effect's own variables of the same names.
  struct NoiseVariables {
    std::array<gfx::Variable, 4> inTex;
    gfx::Variable diffX, diffY, dScale, gaborCount;
    std::array<gfx::Variable, 3> gaborAngles;
  } noiseVariables_{};

  // The run of vertices being built; the geometry is never whole on the CPU.
  std::vector<CurveVertex> vertexRun_;
  // Hash of the vertices in the meshes (see FillCurveVertices).
  uint64_t piecesHash_ = 0;
  // What each curve's vertices in the meshes were built from, and the mode
  // they were built in; empty when the meshes may hold other vertices.
  struct CurveRecord {
    uint64_t source = 0;    // CurveSourceHash of the curve's data
    uint64_t vertices = 0;  // hash of its vertices' first 48 bytes
    std::array<float, 4> bounds{};
    size_t first = 0;  // its first vertex in the whole geometry
    size_t count = 0;
  };
  std::vector<CurveRecord> curveRecords_;
  VertexMode recordsMode_ = VertexMode::kNormal;
  int32_t recordsSelected_ = -1;
  float recordsLineSteps_ = 0.0f;
};

}  // namespace render
