#version 330 core
//! queue overlay
//! blend alpha
//! cull off
//! zwrite off
uniform sampler2D _MainTex;
uniform int u_mode;  // 0: colour only, 1: colour times texture, 2: colour with the texture's red as coverage (text)

in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

void main() {
  if (u_mode == 1) {
    fragColor = texture(_MainTex, v_uv) * v_color;
  } else if (u_mode == 2) {
    fragColor = vec4(v_color.rgb, v_color.a * texture(_MainTex, v_uv).r);
  } else {
    fragColor = v_color;
  }
}
