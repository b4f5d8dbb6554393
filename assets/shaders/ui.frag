#version 330 core
//! queue overlay
//! blend alpha
//! cull off
//! zwrite off
uniform sampler2D _MainTex;
uniform sampler2D _MainTex_U;
uniform sampler2D _MainTex_V;
uniform sampler2D _MainTex_A;
uniform float _MainTex_Planes;
uniform mat4 _MainTex_YUV;
// 0: colour only, 1: colour times texture, 2: colour with the texture's red as coverage (text),
// 3: colour times a video picture in the decoder's planes (luma in _MainTex), converted here
uniform int u_mode;

in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

vec4 planarPicture(vec2 uv) {
  vec4 yuv = vec4(texture(_MainTex, uv).r, texture(_MainTex_U, uv).r, texture(_MainTex_V, uv).r, 1.0);
  vec3 rgb = clamp((_MainTex_YUV * yuv).rgb, 0.0, 1.0);
  return vec4(rgb, _MainTex_Planes > 3.5 ? texture(_MainTex_A, uv).r : 1.0);
}

void main() {
  if (u_mode == 1) {
    fragColor = texture(_MainTex, v_uv) * v_color;
  } else if (u_mode == 2) {
    fragColor = vec4(v_color.rgb, v_color.a * texture(_MainTex, v_uv).r);
  } else if (u_mode == 3) {
    fragColor = planarPicture(v_uv) * v_color;
  } else {
    fragColor = v_color;
  }
}
