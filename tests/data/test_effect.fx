// Effect used by the device-layer tests: flat colours, textured quads,
// coloured points, a geometry stage and multiple render targets.

//! common
uniform vec4 g_color;
uniform float g_scale;
uniform vec2 g_uv;
uniform sampler2D g_inTex[4];

//! technique Solid
//! pass P0
//! depth off
//! vertex
layout(location = 0) in vec3 inPos;
void main() { gl_Position = vec4(inPos, 1.0); }
//! fragment
layout(location = 0) out vec4 outColor;
void main() { outColor = g_color; }

// Depth tested: the quad's z decides which of two draws survives.
//! technique SolidDepth
//! pass P0
//! depth on
//! vertex
layout(location = 0) in vec3 inPos;
void main() { gl_Position = vec4(inPos.xy, g_scale, 1.0); }
//! fragment
layout(location = 0) out vec4 outColor;
void main() { outColor = g_color; }

// Writes g_color * (i + 1) into target i, for five targets.
//! technique FiveTargets
//! pass P0
//! depth off
//! vertex
layout(location = 0) in vec3 inPos;
void main() { gl_Position = vec4(inPos, 1.0); }
//! fragment
layout(location = 0) out vec4 out0;
layout(location = 1) out vec4 out1;
layout(location = 2) out vec4 out2;
layout(location = 3) out vec4 out3;
layout(location = 4) out vec4 out4;
void main() {
  out0 = g_color; out1 = 2.0 * g_color; out2 = 3.0 * g_color; out3 = 4.0 * g_color; out4 = 5.0 * g_color;
}

// Copies g_inTex[0] through the quad's texture coordinates.
//! technique Copy
//! pass P0
//! depth off
//! vertex
layout(location = 0) in vec3 inPos;
layout(location = 1) in vec2 inTex;
out vec2 uv;
void main() { uv = inTex; gl_Position = vec4(inPos, 1.0); }
//! fragment
in vec2 uv;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(g_inTex[0], uv); }

// Reads g_inTex[1] at the single coordinate g_uv everywhere, scaled.
//! technique SampleAt
//! pass P0
//! depth off
//! vertex
layout(location = 0) in vec3 inPos;
void main() { gl_Position = vec4(inPos, 1.0); }
//! fragment
layout(location = 0) out vec4 outColor;
void main() { outColor = g_scale * texture(g_inTex[1], g_uv); }

// Points carrying their colour in TEXTURE 0.
//! technique Points
//! pass P0
//! depth off
//! vertex
layout(location = 0) in vec3 inPos;
layout(location = 1) in vec4 inColor;
out vec4 color;
void main() { color = inColor; gl_Position = vec4(inPos, 1.0); gl_PointSize = 1.0; }
//! fragment
in vec4 color;
layout(location = 0) out vec4 outColor;
void main() { outColor = color; }

// A geometry stage turning each point into a square of half-side g_scale
// (clip units), then a second pass adding g_color on top.
//! technique Squares
//! pass Expand
//! depth off
//! vertex
layout(location = 0) in vec3 inPos;
void main() { gl_Position = vec4(inPos, 1.0); }
//! geometry
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
void main() {
  vec4 c = gl_in[0].gl_Position;
  gl_Position = c + vec4(-g_scale, -g_scale, 0.0, 0.0); EmitVertex();
  gl_Position = c + vec4(g_scale, -g_scale, 0.0, 0.0); EmitVertex();
  gl_Position = c + vec4(-g_scale, g_scale, 0.0, 0.0); EmitVertex();
  gl_Position = c + vec4(g_scale, g_scale, 0.0, 0.0); EmitVertex();
  EndPrimitive();
}
//! fragment
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(1.0, 0.0, 0.0, 1.0); }
//! pass Tint
//! depth off
//! blend add
//! vertex
layout(location = 0) in vec3 inPos;
void main() { gl_Position = vec4(inPos, 1.0); }
//! fragment
layout(location = 0) out vec4 outColor;
void main() { outColor = g_color; }

// Texel x of g_vertices into target 0 and x + 1000 y into the unsigned
// integer target 1.
//! technique VertexTexels
//! pass P0
//! depth off
//! vertex
layout(location = 0) in vec3 inPos;
void main() { gl_Position = vec4(inPos, 1.0); }
//! fragment
uniform samplerBuffer g_vertices;
layout(location = 0) out vec4 outTexel;
layout(location = 1) out uint outIndex;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  outTexel = texelFetch(g_vertices, p.x);
  outIndex = uint(p.x + 1000 * p.y);
}
