#version 330 core
// Lambert diffuse from one directional light plus the ambient colour.
//! queue geometry
//! color _Color 1 1 1 1
//! texture _MainTex white
uniform sampler2D _MainTex;
uniform vec4 _Color;
uniform vec3 u_lightDirection;  // the way the light travels
uniform vec3 u_lightColor;
uniform vec3 u_ambient;

in vec3 v_normal;
in vec2 v_uv;
in vec4 v_color;
out vec4 fragColor;

void main() {
  vec4 base = texture(_MainTex, v_uv) * _Color * v_color;
  float lambert = max(dot(normalize(v_normal), -u_lightDirection), 0.0);
  vec3 light = u_ambient + u_lightColor * lambert;
  fragColor = vec4(base.rgb * light, base.a);
}
