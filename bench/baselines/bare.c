/* A bare process start: the floor for the door's start-up. */
int main(void) {
    return 0;
}
