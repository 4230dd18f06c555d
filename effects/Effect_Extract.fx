// The extraction view: the left pane shows the base picture (the source
// photograph, or the magnitude view of the selected level) under the view
// transform, and the edge map over it.
//
// Inputs, all 8-bit RGBA textures, row 0 of the image sampled at v close to 1:
//   g_CMap  the base picture
//   g_HMap  the edge map: red is the edge strength (0 where there is no
//           edge); green the lifetime in the traced result view and the
//           same strength in a level's edge view
// Switches:
//   g_showEdges  draw edge pixels in the edge colour over the picture
//   g_threshold  only edges stronger than this (0 to 1) are drawn
//   g_maglife    colour edges from red (weak, short-lived) to yellow (strong,
//                long-lived) by the green channel; off: plain red
//   g_showGray   1: the base picture is shown in grey, so edges stand out
// The view transform: a pane point at clip (xc, yc) shows image point
//   u = ((xc - pan.x) / scale + 1) / 2,  v = ((-yc + pan.y) / scale + 1) / 2
// (u from the left edge, v from the top row); outside [0, 1] the pane stays
// the grey of the frame clear.

//! common
uniform sampler2D g_HMap;
uniform sampler2D g_CMap;
uniform float g_threshold;
uniform float g_xoffset;
uniform bool g_showEdges;
uniform bool g_maglife;
uniform float g_scale;
uniform vec2 g_pan;
uniform float g_showGray;

//! technique TetraDM
//! pass P0
//! depth off
//! vertex
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexture;
out vec2 clipPosition;
void main() {
  clipPosition = inPosition.xy;
  gl_Position = vec4(inPosition.xy, 0.5, 1.0);
}
//! fragment
in vec2 clipPosition;
layout(location = 0) out vec4 outColor;
void main() {
  float u = ((clipPosition.x - g_pan.x) / g_scale + 1.0) * 0.5;
  float v = ((-clipPosition.y + g_pan.y) / g_scale + 1.0) * 0.5;
  if (u < 0.0 || u > 1.0 || v < 0.0 || v > 1.0) {
    outColor = vec4(0.5, 0.5, 0.5, 1.0);
    return;
  }
  // Texture v = 1 is the image's top row.
  vec2 uv = vec2(u, 1.0 - v);
  vec3 base = texture(g_CMap, uv).rgb;
  if (g_showGray > 0.5) base = vec3(dot(base, vec3(0.2989, 0.587, 0.114)));
  vec4 edge = texture(g_HMap, uv);
  vec3 color = base;
  if (g_showEdges && edge.r > 0.0 && edge.r > g_threshold) {
    color = g_maglife ? mix(vec3(1.0, 0.0, 0.0), vec3(1.0, 1.0, 0.0), clamp(edge.g, 0.0, 1.0))
                      : vec3(1.0, 0.0, 0.0);
  }
  outColor = vec4(color, 1.0);
}
