// The module's environment from Node.js's, for the variables the tests
// set: ONDULA_SIMD pins a vector level.
Module["preRun"] = Module["preRun"] || [];
Module["preRun"].push(function () {
  if (typeof process !== "undefined" && process.env.ONDULA_SIMD !== undefined) {
    ENV.ONDULA_SIMD = process.env.ONDULA_SIMD;
  }
});
