// GCC also traces floating-point comparisons, which libFuzzer does not take; they
// carry no coverage that matters here.
extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
