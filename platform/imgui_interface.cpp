/*
 * Turns dialogs, queued message boxes, text lines and tables into Dear ImGui draw data and renders
 * it through the OpenGL 3 backend. BeginFrame needs live device objects; it feeds the pointer and
 * time to ImGui, then submits the enabled dialogs and the front message box at once, reporting
 * clicks and slider moves back to the Dialog objects. Text, rectangles and tables may be added
 * until RenderFrame or DiscardFrame ends the frame. frameOpen_ guards that span, so the drawing
 * calls outside it do nothing. The message box queue lives independently of frames and is shown
 * one box at a time.
 */
#include "platform/imgui_interface.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/diag.h"

namespace platform::detail {

namespace {

constexpr float kControlFontPx = 13.0f;
constexpr float kTextFontPx = 15.0f;

// Debian's packages for a sans-serif face: fonts-dejavu-core first (installed
// with the build dependencies), then Liberation and FreeFont.
constexpr const char* kRegularFaces[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
};
constexpr const char* kBoldFaces[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf",
};

// ImGui asserts on a font file it cannot open, so look before loading.
template <std::size_t N>
ImFont* LoadFirstFace(const char* const (&paths)[N], float sizePx) {
  // Tries the paths in order and stops at the first that loads. The error_code overload makes an
  // unreadable path count as absent instead of throwing. A null result means no path worked, and
  // the caller must supply a fallback.
  for (const char* path : paths) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) continue;
    if (ImFont* font = ImGui::GetIO().Fonts->AddFontFromFileTTF(path, sizePx)) return font;
  }
  return nullptr;
}

// Packs channels from 0 to 1 into 8 bits each, clamping values outside that range: 0.5 becomes
// 128. Unlike ImGui::GetColorU32, this ignores the style's alpha.
ImU32 ToColor(const std::array<float, 4>& rgba) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(rgba[0], rgba[1], rgba[2], rgba[3]));
}

}  // namespace

// The pointers don't own the fonts: ImGui's font atlas does, and frees them with the context.
// Defining the struct here keeps ImGui types out of the header, which is also why the destructor
// must be defined in this file, where the type is complete.
struct ImguiInterface::Fonts {
  ImFont* controls = nullptr;
  ImFont* text = nullptr;
};

ImguiInterface::ImguiInterface() : fonts_(std::make_unique<Fonts>()) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the layout is the program's, never the user's
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  io.BackendPlatformName = "tessaline_platform";

  ImGuiStyle& style = ImGui::GetStyle();
  // Controls are placed by absolute position and may touch the window's edge, where padding would
  // shrink ImGui's clip rectangle and cut them.
  style.WindowPadding = ImVec2(0.0f, 0.0f);
  style.WindowBorderSize = 0.0f;
  style.ItemSpacing = ImVec2(0.0f, 0.0f);
  // ImGui's default minimum size would enlarge the window of a tiny dialog beyond the rectangle
  // computed in SubmitDialog.
  style.WindowMinSize = ImVec2(1.0f, 1.0f);
  style.FrameRounding = 3.0f;
  style.GrabMinSize = 10.0f;

  fonts_->controls = LoadFirstFace(kRegularFaces, kControlFontPx);
  if (fonts_->controls == nullptr) fonts_->controls = io.Fonts->AddFontDefault();
  fonts_->text = LoadFirstFace(kBoldFaces, kTextFontPx);
  if (fonts_->text == nullptr) {
    core::Diag(
        "(INFO) : no bold sans-serif font found (looked for %s and two others); text lines "
        "use ImGui's built-in font.\n",
        kBoldFaces[0]);
    fonts_->text = fonts_->controls;
  }
}

// The order matters: shutting down the backend still reads the ImGui context. If device objects
// remain, the OpenGL context they were made on must be current here.
ImguiInterface::~ImguiInterface() {
  DestroyDeviceObjects();
  ImGui::DestroyContext();
}

bool ImguiInterface::CreateDeviceObjects() {
  // ImGui asserts when a renderer backend is initialised twice, so a repeated call simply
  // succeeds.
  if (hasDeviceObjects_) return true;
  if (!ImGui_ImplOpenGL3_Init("#version 450")) return false;
  // Created now rather than lazily in the first frame, so that a failure is
  // reported by the device-creation step.
  if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
    // Undoes the Init above, so that a later call can start over from a clean state.
    ImGui_ImplOpenGL3_Shutdown();
    return false;
  }
  hasDeviceObjects_ = true;
  return true;
}

void ImguiInterface::DestroyDeviceObjects() {
  if (!hasDeviceObjects_) return;
  // An open frame must end first; once the device objects are gone there is nothing to render it
  // with.
  DiscardFrame();
  ImGui_ImplOpenGL3_Shutdown();
  hasDeviceObjects_ = false;
}

void ImguiInterface::BeginFrame(const FrameInput& input, const std::vector<Dialog*>& dialogs) {
  if (!hasDeviceObjects_) return;
  // ImGui asserts if NewFrame follows a frame that was never ended, so one left open is dropped
  // here.
  DiscardFrame();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(input.displayWidth), static_cast<float>(input.displayHeight));
  io.DisplayFramebufferScale = ImVec2(input.framebufferScaleX, input.framebufferScaleY);
  // ImGui requires a time step above zero. Two frames with the same timestamp give 0, which
  // becomes 0.0001 s.
  io.DeltaTime = std::max(input.elapsedSeconds, 1e-4f);
  io.MousePos = ImVec2(static_cast<float>(input.pointerX), static_cast<float>(input.pointerY));
  io.MouseDown[0] = input.leftDown;
  for (int i = 1; i < IM_ARRAYSIZE(io.MouseDown); ++i) io.MouseDown[i] = false;
  io.MouseWheel = 0.0f;

  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  frameOpen_ = true;
  ImGui::PushFont(fonts_->controls);
  // The index counts disabled dialogs too, so enabling or disabling one leaves the others' window
  // names unchanged. Reordering the vector, however, would hand one dialog's ImGui state to
  // another.
  for (std::size_t i = 0; i < dialogs.size(); ++i) {
    if (dialogs[i]->isEnabled()) SubmitDialog(*dialogs[i], static_cast<int>(i));
  }
  SubmitMessageBox();
  ImGui::PopFont();
}

void ImguiInterface::SubmitDialog(Dialog& dialog, int index) {
  // The ImGui window spans the dialog's rectangle and every control, since
  // controls may sit above or left of the dialog's corner and ImGui clips
  // (and hit-tests) items to their window.
  float left = static_cast<float>(dialog.x());
  float top = static_cast<float>(dialog.y());
  // Starts from at least one pixel each way, then grows to fit the controls. A dialog at x 100,
  // 200 wide, with a control at -20 gives left 80, right 300 and a window 220 wide.
  float right = left + static_cast<float>(std::max(dialog.width(), 1));
  float bottom = top + static_cast<float>(std::max(dialog.height(), 1));
  for (const Control& c : dialog.controls()) {
    left = std::min(left, static_cast<float>(dialog.x() + c.rect.x));
    top = std::min(top, static_cast<float>(dialog.y() + c.rect.y));
    right = std::max(right, static_cast<float>(dialog.x() + c.rect.x + c.rect.width));
    bottom = std::max(bottom, static_cast<float>(dialog.y() + c.rect.y + c.rect.height));
  }
  ImGui::SetNextWindowPos(ImVec2(left, top));
  ImGui::SetNextWindowSize(ImVec2(right - left, bottom - top));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse;
  // A hidden dialog is laid out transparent: it draws nothing visible but its
  // controls keep their places for clicks. NOTE: not an alpha of exactly 0,
  // at which ImGui skips the window's items altogether; 1e-4 rounds to an
  // 8-bit alpha of 0 in every vertex colour.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, dialog.isVisible() ? 1.0f : 1e-4f);
  const std::string name = "##dialog" + std::to_string(index);
  ImGui::Begin(name.c_str(), nullptr, kFlags);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float fontPx = ImGui::GetFontSize();
  // Drawn before the controls because a draw list paints in call order. GetColorU32 applies the
  // pushed alpha, so a hidden dialog's backdrop vanishes as well.
  if (dialog.hasBackdrop()) {
    constexpr float kMargin = 10.0f;
    draw->PushClipRectFullScreen();  // the margin lies outside the window
    draw->AddRectFilled(ImVec2(left - kMargin, top - kMargin), ImVec2(right + kMargin, bottom + kMargin),
                        ImGui::GetColorU32(ImGuiCol_WindowBg, 0.94f), 4.0f);
    draw->AddRect(ImVec2(left - kMargin, top - kMargin), ImVec2(right + kMargin, bottom + kMargin),
                  ImGui::GetColorU32(ImGuiCol_Border), 4.0f);
    draw->PopClipRect();
  }

  // Captions can change inside a handler, so work on copies of the controls
  // the loop reads, and act on the dialog by ID.
  const std::vector<Control> controls = dialog.controls();
  for (const Control& c : controls) {
    const ImVec2 pos(static_cast<float>(dialog.x() + c.rect.x), static_cast<float>(dialog.y() + c.rect.y));
    const ImVec2 size(static_cast<float>(c.rect.width), static_cast<float>(c.rect.height));
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    // Centres one line of text vertically: a 21-pixel control with a 13-pixel font starts its text
    // 4 pixels down.
    const float textY = pos.y + (size.y - fontPx) * 0.5f;
    // Scopes the fixed labels below, such as "##slider", to this control. Two controls of one
    // dialog sharing an ID would collide in ImGui.
    ImGui::PushID(c.id);
    ImGui::SetCursorScreenPos(pos);
    // A slider's height is the font size plus twice this padding, so the padding makes it fill its
    // rectangle: 13 + 2 * 4 = 21. It stops at zero for controls shorter than the font.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(style.FramePadding.x, std::max(0.0f, (size.y - fontPx) * 0.5f)));
    switch (c.kind) {
      case ControlKind::kStatic: {
        const ImVec4 clip(pos.x, pos.y, end.x, end.y);
        draw->AddText(nullptr, 0.0f, ImVec2(pos.x, textY), ImGui::GetColorU32(ImGuiCol_Text), c.caption.c_str(),
                      nullptr, 0.0f, &clip);
        break;
      }
      case ControlKind::kSlider: {
        int value = c.value;
        ImGui::SetNextItemWidth(size.x);
        // The empty format string hides the number ImGui would print on the slider.
        if (ImGui::SliderInt("##slider", &value, c.min, c.max, "", ImGuiSliderFlags_AlwaysClamp)) {
          dialog.Slide(c.id, value);
        }
        // The final value once more on release, so a drag always ends with it.
        if (ImGui::IsItemDeactivated()) dialog.Slide(c.id, dialog.value(c.id));
        break;
      }
      case ControlKind::kButton: {
        // ImGui hides what follows "##" but hashes it into the ID, so a button with an empty
        // caption still has a usable one.
        const std::string label = c.caption + "##button";
        if (ImGui::Button(label.c_str(), size)) dialog.Click(c.id);
        break;
      }
      case ControlKind::kTextField: {
        if (ImGui::InvisibleButton("##field", size)) dialog.Click(c.id);
        const bool focused = dialog.focusedField() == c.id;
        draw->AddRectFilled(pos, end, ImGui::GetColorU32(focused ? ImGuiCol_FrameBgActive : ImGuiCol_FrameBg),
                            style.FrameRounding);
        // The end of a long text stays in view: that is where typing goes.
        const float room = size.x - 2.0f * style.FramePadding.x - 2.0f;
        const char* shown = c.caption.c_str();
        const char* textEnd = shown + c.caption.size();
        // Drops whole characters from the front until the rest fits. The inner loop skips UTF-8
        // continuation bytes (10xxxxxx), so the text never starts mid-character; the terminating
        // zero doesn't match that pattern and ends it.
        while (*shown != '\0' && ImGui::CalcTextSize(shown, textEnd).x > room) {
          ++shown;
          while ((static_cast<unsigned char>(*shown) & 0xC0) == 0x80) ++shown;
        }
        const ImVec2 at(pos.x + style.FramePadding.x, textY);
        const ImVec4 clip(pos.x, pos.y, end.x, end.y);
        draw->AddText(nullptr, 0.0f, at, ImGui::GetColorU32(ImGuiCol_Text), shown, textEnd, 0.0f, &clip);
        if (focused) {
          const float caretX = at.x + ImGui::CalcTextSize(shown, textEnd).x + 1.0f;
          draw->AddLine(ImVec2(caretX, pos.y + 3.0f), ImVec2(caretX, end.y - 3.0f), ImGui::GetColorU32(ImGuiCol_Text));
        }
        break;
      }
      case ControlKind::kRadioButton:
      case ControlKind::kCheckBox: {
        // The whole rectangle takes the click, caption included.
        if (ImGui::InvisibleButton("##toggle", size)) dialog.Click(c.id);
        const bool hovered = ImGui::IsItemHovered();
        const bool held = ImGui::IsItemActive();
        // The mark is slightly taller than the text but never taller than the control. With a
        // 13-pixel font and a 30-pixel row the box is 17 pixels, starting 6.5 pixels down.
        const float box = std::min(size.y, fontPx + 4.0f);
        const ImVec2 boxMin(pos.x, pos.y + (size.y - box) * 0.5f);
        const ImVec2 boxMax(boxMin.x + box, boxMin.y + box);
        const ImU32 frame = ImGui::GetColorU32(held      ? ImGuiCol_FrameBgActive
                                               : hovered ? ImGuiCol_FrameBgHovered
                                                         : ImGuiCol_FrameBg);
        const ImU32 mark = ImGui::GetColorU32(ImGuiCol_CheckMark);
        if (c.kind == ControlKind::kRadioButton) {
          const ImVec2 centre((boxMin.x + boxMax.x) * 0.5f, (boxMin.y + boxMax.y) * 0.5f);
          draw->AddCircleFilled(centre, box * 0.5f, frame, 16);
          if (c.checked) draw->AddCircleFilled(centre, box * 0.25f, mark, 16);
        } else {
          draw->AddRectFilled(boxMin, boxMax, frame, style.FrameRounding);
          if (c.checked) ImGui::RenderCheckMark(draw, ImVec2(boxMin.x + 3.0f, boxMin.y + 3.0f), mark, box - 6.0f);
        }
        const ImVec4 clip(pos.x, pos.y, end.x, end.y);
        draw->AddText(nullptr, 0.0f, ImVec2(boxMax.x + style.ItemInnerSpacing.x, textY),
                      ImGui::GetColorU32(ImGuiCol_Text), c.caption.c_str(), nullptr, 0.0f, &clip);
        break;
      }
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
  }
  ImGui::End();
  ImGui::PopStyleVar();
}

// Shows the front of boxes_ as a modal popup. "###" makes ImGui hash the ID from that point on, so
// "Error###messagebox" and "###messagebox" name the same popup whatever the title. When one box
// replaces another, the popup can therefore stay open and just change its contents.
void ImguiInterface::SubmitMessageBox() {
  constexpr const char* kPopupId = "###messagebox";
  if (boxes_.empty()) {
    // A box closed from the keyboard: ImGui still holds its popup open, and
    // an open modal would keep blocking the dialogs.
    if (ImGui::IsPopupOpen(kPopupId) && ImGui::BeginPopupModal(kPopupId)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  const Box& box = boxes_.front();
  const std::string label = box.title + kPopupId;
  // Opened only when closed, since OpenPopup is a one-time request and not a per-frame state.
  if (!ImGui::IsPopupOpen(kPopupId)) ImGui::OpenPopup(label.c_str());
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // Pushed before BeginPopupModal because the window reads its padding and border as it begins.
  // The count in the final PopStyleVar must match these pushes.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 12.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  if (ImGui::BeginPopupModal(
          label.c_str(), nullptr,
          ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    // Wraps at 640 pixels, less on narrow displays, but at no less than 200: a display 500 wide
    // gives 436, one 220 wide gives 200.
    ImGui::PushTextWrapPos(std::max(200.0f, std::min(640.0f, io.DisplaySize.x - 64.0f)));
    ImGui::TextUnformatted(box.text.c_str());
    ImGui::PopTextWrapPos();
    if (ImGui::Button("OK", ImVec2(96.0f, 0.0f))) {
      // Destroys the element that box refers to, so box must not be read after this. Any following
      // box appears from the next frame.
      boxes_.pop_front();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar(3);
}

// Uses the foreground list, which ImGui draws above its windows, message box included. The copy
// supplies the terminating zero that a string_view lacks.
void ImguiInterface::AddText(int x, int y, const std::array<float, 4>& rgba, std::string_view text) {
  if (!frameOpen_) return;
  const std::string copy(text);
  ImGui::GetForegroundDrawList()->AddText(
      fonts_->text, kTextFontPx, ImVec2(static_cast<float>(x), static_cast<float>(y)), ToColor(rgba), copy.c_str());
}

// Shares the foreground list with AddText, so a rectangle meant as a background must be added
// before its text. Empty or negative sizes draw nothing.
void ImguiInterface::AddRect(int x, int y, int width, int height, const std::array<float, 4>& rgba) {
  if (!frameOpen_ || width <= 0 || height <= 0) return;
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(static_cast<float>(x), static_cast<float>(y)),
                                                ImVec2(static_cast<float>(x + width), static_cast<float>(y + height)),
                                                ToColor(rgba));
}

void ImguiInterface::AddTable(std::string_view title, const std::vector<std::array<std::string_view, 2>>& rows) {
  if (!frameOpen_) return;
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowBgAlpha(0.92f);
  ImGui::PushFont(fonts_->controls);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 12.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 6.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(10.0f, 3.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  // The title is part of the window's ID, so two tables in one frame need different titles or
  // their contents end up in one window.
  const std::string name = std::string(title) + "##table";
  if (ImGui::Begin(name.c_str(), nullptr, kFlags)) {
    ImGui::PushFont(fonts_->text);
    // Passing the end pointer lets ImGui read the view directly, with no terminated copy.
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
    ImGui::PopFont();
    ImGui::Separator();
    if (ImGui::BeginTable("##rows", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
      for (const std::array<std::string_view, 2>& row : rows) {
        ImGui::TableNextRow();
        for (int column = 0; column < 2; ++column) {
          ImGui::TableSetColumnIndex(column);
          const std::string_view cell = row[static_cast<size_t>(column)];
          ImGui::TextUnformatted(cell.data(), cell.data() + cell.size());
        }
      }
      ImGui::EndTable();
    }
  }
  // End is required even when Begin returns false, whereas EndTable belongs only to a successful
  // BeginTable.
  ImGui::End();
  ImGui::PopStyleVar(4);
  ImGui::PopFont();
}

void ImguiInterface::RenderFrame() {
  if (!frameOpen_) return;
  frameOpen_ = false;
  // Render also ends the ImGui frame, so EndFrame isn't called here. It builds the draw data that
  // the backend then issues as OpenGL calls.
  ImGui::Render();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void ImguiInterface::DiscardFrame() {
  if (!frameOpen_) return;
  frameOpen_ = false;
  ImGui::EndFrame();
}

// Copies both strings, so the caller's buffers may go away. The box waits behind earlier ones and
// is first laid out by a later BeginFrame.
void ImguiInterface::QueueMessageBox(std::string_view title, std::string_view text) {
  boxes_.push_back(Box{std::string(title), std::string(text)});
}

void ImguiInterface::CloseMessageBox() {
  // Only the queue changes here, so this may be called outside a frame. The next SubmitMessageBox
  // closes the popup or fills it with the following box.
  if (!boxes_.empty()) boxes_.pop_front();
}

}  // namespace platform::detail
