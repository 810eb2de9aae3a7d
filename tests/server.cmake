# The server's rules link the server library.
target_link_libraries(test_server PRIVATE server_lib)
