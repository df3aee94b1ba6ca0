// The region-selection program. Until selection is built it captures nothing:
// it prints no picture and ends successfully, which the app reads as "cancelled".
int main() { return 0; }
