#version 330 core
//! queue overlay
//! blend alpha
//! cull off
//! zwrite off
// A video picture in the decoder's planes (luma in _MainTex, chroma in _MainTex_U and _MainTex_V,
// alpha in _MainTex_A when _MainTex_Planes is 4), turned into colour with the stream's matrix and
// levels, times the vertex colour.
uniform sampler2D _MainTex;
uniform sampler2D _MainTex_U;
uniform sampler2D _MainTex_V;
uniform sampler2D _MainTex_A;
uniform float _MainTex_Planes;
uniform mat4 _MainTex_YUV;

in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

void main() {
  vec4 yuv = vec4(texture(_MainTex, v_uv).r, texture(_MainTex_U, v_uv).r, texture(_MainTex_V, v_uv).r, 1.0);
  vec3 rgb = clamp((_MainTex_YUV * yuv).rgb, 0.0, 1.0);
  fragColor = vec4(rgb, _MainTex_Planes > 3.5 ? texture(_MainTex_A, v_uv).r : 1.0) * v_color;
}
