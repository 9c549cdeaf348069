#include "fx/subject/SubjectShaders.h"

namespace fx {

const char* const subjectRefineBody = R"(
uniform sampler2D uGuide;  // the mask's edge coefficients: the mask at luma 0 and at luma 1
uniform float uGuideRange;
uniform float uSoft;
uniform vec2 uShift;  // how far the mask's content has moved on since its frame, uv
void main() {
    // The frame's own luma at this pixel, as the worker's grid has it (BT.709).
    float luma = dot(fxInput(vUV).rgb, vec3(0.2126, 0.7152, 0.0722));
    vec2 ends = texture(uGuide, vUV - uShift).rg * (2.0 * uGuideRange) - uGuideRange;
    float m = mix(ends.x, ends.y, luma);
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
