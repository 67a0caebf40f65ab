# The C example of kolib runs and prints what its calls should give:
# 4.7k x 100n = 470u, the two version groups, the caught pattern error.
add_test(NAME Examples.KolibDemo COMMAND kolib_demo)
set_tests_properties(Examples.KolibDemo PROPERTIES
  PASS_REGULAR_EXPRESSION "RC = 470u s\nmajor 5, minor 12\ncaught: koRegexp-E: unmatched \\(\\)\ndone")
