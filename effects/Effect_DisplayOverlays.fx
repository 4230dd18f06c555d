// The shell's overlays: the free-hand stroke, the colour-point markers and
// the pointer marker, drawn over the panes.

//! common
uniform float g_diffX;
uniform float g_diffY;
uniform float g_mouseScale;
uniform vec4 g_mousePos;

//! technique ShowPolyline
//! pass P0
//! depth off
//! vertex
// Stroke vertices arrive in pane units with y pointing down.
layout(location = 0) in vec2 inPosition;
void main() { gl_Position = vec4(inPosition.x, -inPosition.y, 0.5, 1.0); }
//! fragment
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(1.0, 0.85, 0.1, 1.0); }

//! technique ShowControlPoint
//! pass P0
//! depth off
//! blend alpha
//! vertex
// One point per colour point, in pane units (y up), with its colour.
layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec3 inColor;
out vec3 markerColor;
void main() {
  gl_Position = vec4(inPosition, 0.5, 1.0);
  gl_PointSize = 9.0;
  markerColor = inColor;
}
//! fragment
in vec3 markerColor;
layout(location = 0) out vec4 outColor;
void main() {
  // A disc of the point's colour in a dark ring.
  float r = length(gl_PointCoord - 0.5) * 2.0;
  if (r > 1.0) discard;
  outColor = r > 0.7 ? vec4(0.05, 0.05, 0.05, 1.0) : vec4(clamp(markerColor, 0.0, 1.0), 1.0);
}

//! technique ShowMousePointer
//! pass P0
//! depth off
//! blend alpha
//! vertex
// The one vertex is ignored; the marker sits at g_mousePos (pane units, y up).
layout(location = 0) in vec2 inPosition;
void main() {
  gl_Position = vec4(g_mousePos.xy + 0.0 * inPosition, 0.5, 1.0);
  gl_PointSize = max(7.0, 6.0 * g_mouseScale);
}
//! fragment
layout(location = 0) out vec4 outColor;
void main() {
  float r = length(gl_PointCoord - 0.5) * 2.0;
  if (r > 1.0 || r < 0.6) discard;
  outColor = vec4(1.0, 1.0, 1.0, 0.9);
}
