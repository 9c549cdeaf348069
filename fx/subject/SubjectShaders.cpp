#include "fx/subject/SubjectShaders.h"

namespace fx {

const char* const subjectRefineBody = R"(
uniform vec2 uMaskSize;
uniform float uSoft;
uniform vec2 uShift;  // how far the mask's content has moved on since its frame, uv
void main() {
    vec3 g = fxInput(vUV).rgb;
    vec2 mp = vUV * uMaskSize - 0.5;
    vec2 base = floor(mp);
    float sum = 0.0;
    float weight = 0.0;
    // Joint bilateral weights over 4 x 4 mask cells: near in space and alike in
    // colour, with a small floor so that a lone colour still gets a mask.
    for (int j = -1; j <= 2; ++j) {
        for (int i = -1; i <= 2; ++i) {
            vec2 cell = base + vec2(float(i), float(j));
            vec2 c = (cell + 0.5) / uMaskSize;
            float m = texture(uMask, c - uShift).r;
            vec3 gc = fxInput(c).rgb;
            vec2 d = cell - mp;
            vec3 dg = g - gc;
            float w = exp(-dot(d, d) * 0.78) * (exp(-dot(dg, dg) * 40.0) + 0.02);
            sum += m * w;
            weight += w;
        }
    }
    float m = sum / max(weight, 1e-5);
    float s = 0.03 + 0.45 * uSoft;
    fragColor = vec4(smoothstep(0.5 - s, 0.5 + s, m));
}
)";

const char* const subjectAlphaBody = R"(
void main() {
    fragColor = vec4(fxInput(vUV).a);
}
)";

}  // namespace fx
